"""The sample package of test/tools/run-sample: one install that shows the module at work.

Extend it with a row for every action type (and the stage path in its schedule).
"""

import tevra_e2e as e2e

PACKAGE = e2e.Package(
    properties={"GET_PASSWORD_PROPERTY": "DB_PASSWORD"},
    schedule=(e2e.GET_PASSWORD,),
)
