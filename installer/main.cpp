// Placeholder entry point; the installer run replaces it.
int main() { return 0; }
