# Sourced by the scripts that run a sanitizer tree's tests (sanitizers.sh, stress-tests.sh): any
# report ends the process with a failure, with a stack that names our code. Options already set
# in the environment are kept.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:strict_init_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
