# The tests again, built by clang with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report fails the run.
set -euo pipefail
source .ci/workflow.sh
# The same tests skip as in the test step.
ci_workflow sanitize test
