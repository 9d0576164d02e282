#include "setup/chemistry/launcher.h"

int main() { return chemistry::run(); }
