// Returns the constant 1, with no input or state involved.
int helper() { return 1; }
