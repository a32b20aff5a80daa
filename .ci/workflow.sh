# Sourced by the steps: ci_workflow PRESET [LIST] configures, builds and
# tests with one preset, as `cmake --workflow --preset PRESET` does, with
# warnings as errors. That is CI's setting alone: no preset makes it, since
# a user's compiler may warn where ours does not. A build directory left by
# an earlier run or step is built on, not made afresh: .ci/run's ccache keeps
# a fresh one cheap too.
#
# The tests run through ci_ctest: every test that skips must be named in
# .ci/skips/LIST (LIST is the preset's name unless given). The floptool
# tests (label interop) are left out: the interop step runs them with the
# floptool it unpacks into build/, so that none skips for want of it, and
# whether an earlier run left it there changes nothing here.
ci_workflow() {
  local preset=$1
  cmake --preset "${preset}" -DD88UNPACK_WERROR=ON
  cmake --build --preset "${preset}"
  ci_ctest "${2:-${preset}}" --preset "${preset}" --label-exclude interop
}

# ci_ctest LIST CTEST-ARGUMENT...: runs ctest, then .ci/check-skips with
# .ci/skips/LIST. Fails when a test fails, when one skips that the list does
# not name, or when one it names ran.
ci_ctest() {
  local list=".ci/skips/$1"
  shift
  local junit status=0
  junit="$(mktemp)"
  ctest "$@" --output-junit "${junit}" || status=$?
  .ci/check-skips "${list}" "${junit}" || status=1
  rm -f "${junit}"
  return "${status}"
}
