// velmorw: the capture hook's process entry. The capture itself is wired in by the harness;
// until then the executable accepts any call, prints nothing and exits 0.
int main() { return 0; }
