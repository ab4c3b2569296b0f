// The address sanitizer's settings of every target, linked into each.
//
// Fresh memory is what costs most here: each page a target touches for the
// first time faults, and on a virtual machine a fault costs more than the
// code under test. The default quarantine (256 MB) hands every allocation
// fresh memory, and freed memory goes back to the system every few seconds;
// a quarantine of 16 MB still holds everything one input frees, and memory
// kept mapped is reused warm.
//
// Each distinct allocation stack is stored for good, and the fast unwinder
// walks on into garbage where a system library keeps no frame pointers, so
// almost every stack through it is new: a long run's memory then grows by
// about a kilobyte per input until the fuzzer's limit stops it. Two frames
// (the allocator and its caller) keep that store small; replay a finding
// with ASAN_OPTIONS=malloc_context_size=30 to see the whole stack.
//
// Some code under test installs a SIGSEGV handler of its own that ends the
// process quietly: the fuzzer must see a fault as one.
//
// The storage layer is a static library inside several shared libraries
// (the DR plan library and the replica libraries), so a process that loads
// them holds identical copies of its globals: only copies that differ in
// size are reported as a violation of the one-definition rule.
extern "C" const char *__asan_default_options() {
    return "quarantine_size_mb=16:allocator_release_to_os_interval_ms=-1:"
           "malloc_context_size=2:allow_user_segv_handler=0:detect_odr_violation=1";
}
