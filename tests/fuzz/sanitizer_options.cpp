// The address sanitizer's settings of every target, linked into each.
//
// Fresh memory is what costs most here: each page a target touches for the
// first time faults, and on a virtual machine a fault costs more than the
// code under test. The default quarantine (256 MB) hands every allocation
// fresh memory, and freed memory goes back to the system every few seconds;
// a quarantine of 16 MB still holds everything one input frees, and memory
// kept mapped is reused warm.
//
// Some code under test installs a SIGSEGV handler of its own that ends the
// process quietly: the fuzzer must see a fault as one.
extern "C" const char *__asan_default_options() {
    return "quarantine_size_mb=16:allocator_release_to_os_interval_ms=-1:"
           "allow_user_segv_handler=0";
}
