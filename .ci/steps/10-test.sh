# The README's test command: builds everything and runs every test, with
# warnings as errors.
set -euo pipefail
source .ci/workflow.sh
ci_workflow test
