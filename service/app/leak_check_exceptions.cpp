// Built into the service in sanitizer builds only. The leak checker reports
// what is still allocated when the process ends; the session bus library
// keeps buffers of its connection (opened by Qt's desktop integration on a
// real display) until then, and no program can free them.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}
