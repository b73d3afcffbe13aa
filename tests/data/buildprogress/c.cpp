// Supplies main's third addend; another value would change the exit code.
int c() {
    return 1;
}
