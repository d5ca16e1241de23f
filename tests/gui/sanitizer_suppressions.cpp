// Under the leak sanitizer: the font library keeps caches it never frees, which are no fault of ours.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
