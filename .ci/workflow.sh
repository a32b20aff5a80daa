# Sourced by the steps: ci_workflow PRESET configures, builds and tests with
# one preset, as `cmake --workflow --preset PRESET` does, with warnings as
# errors. That is CI's setting alone: no preset makes it, since a user's
# compiler may warn where ours does not. A build directory left by an
# earlier run or step is built on, not made afresh: .ci/run's ccache keeps
# a fresh one cheap too.
ci_workflow() {
  local preset=$1
  cmake --preset "${preset}" -DD88UNPACK_WERROR=ON
  cmake --build --preset "${preset}"
  ctest --preset "${preset}"
}
