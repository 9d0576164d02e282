// A second player process for the temporary-storage tests. It reads one
// command per line from its input and answers each with one line:
//   create          make a resource manager          -> ok
//   extract <url>   extract_to_temp(url, null)       -> the key
//   url <key>       get_temp_url(key)                -> the URL
//   remove <key>    remove_temp(key)                 -> ok
//   reset           reset_temp_storage()             -> ok
//   fill            add one new path after another to a storage of its
//                   own, each answered by its number once add returned,
//                   until the process is killed
//   destroy         destroy the manager              -> ok
//   quit            end                              (no answer)

#include "resmgr/kav_res.h"
#include "src/interfaces/res_interfaces.h"
#include "resmgr/tmp_storage.h"
#include "src/context.h"
#include "src/rtl/unicode.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main()
{
    kav::kavContext& context = kav::kavContext::instance();
    for (std::string line; std::getline(std::cin, line);) {
        const auto space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);
        res::resIResourceManager* manager = context.resource_manager;
        std::string answer = "ok";
        if (command == "quit")
            return 0;
        if (command == "fill") {
            res::TmpStorage storage(nullptr);
            for (long i = 0;; ++i) {
                if (storage.add((L"kav-module://fill:peer/" + std::to_wstring(i) + L".bin").c_str()) == 0)
                    return 1;
                std::cout << i << std::endl;
            }
        }
        if (command == "create") {
            answer = CreateResourceManager(&context) == 0 ? "ok" : "failed";
        } else if (!manager) {
            answer = "no manager";
        } else if (command == "extract") {
            answer = std::to_string(manager->extract_to_temp(kav::from_utf8(argument).c_str(), nullptr));
        } else if (command == "url") {
            answer = kav::to_utf8(manager->get_temp_url(std::atoi(argument.c_str())));
        } else if (command == "remove") {
            manager->remove_temp(std::atoi(argument.c_str()));
        } else if (command == "reset") {
            manager->reset_temp_storage();
        } else if (command == "destroy") {
            DestroyResourceManager();
        } else {
            answer = "unknown command";
        }
        std::cout << answer << std::endl;
    }
    return 0;
}
