# Shared by the tests that run a host (jalv_jack_test.sh, and the window's
# ../ui/jalv_window_test.sh): a failure's one line, and waiting for a
# command to succeed.
#
#   . tests/host/steps.sh

fail() {
    echo "FAIL: $*"
    exit 1
}

# Waits up to $1 tenths of a second for a command to succeed.
wait_for() {
    tries=$1
    shift
    while ! "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}
