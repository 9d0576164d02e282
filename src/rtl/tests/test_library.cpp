// A small library for the shared-library tests, loaded through the real loader.
extern "C" KAV_EXPORT int kav_rtl_test_answer()
{
    return 42;
}
