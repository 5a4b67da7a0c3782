// Conservative stack scans must see locals on the real stack: keep the address
// sanitizer from moving frames to its fake stacks.
extern "C" const char* __asan_default_options() { return "detect_stack_use_after_return=0"; }
