#pragma once
// The checker's finding of a password written out in a row's Parameters (no Windows header).
#include <vector>

#include "actions/text/CustomTableCheck.h"

// A finding for each piece of the row's Parameters that gives a password argument a value
// other than property references: anyone who has the package can read that value.
std::vector<TableFinding> literalSecretFindings(const CustomTableRow& row);
