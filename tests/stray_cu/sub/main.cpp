// Exits 0 only when launch_kernel returns 1, otherwise exits 1.
int launch_kernel();
int main() { return launch_kernel() == 1 ? 0 : 1; }
