# The tests again, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report fails the run.
set -euo pipefail
source .ci/workflow.sh
ci_workflow sanitize
