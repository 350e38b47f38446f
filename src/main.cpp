// Multi-call entry: the program acts by the name it was started under.
int main() { return 0; }
