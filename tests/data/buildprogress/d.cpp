// Supplies the last addend, which brings main's sum to 4.
int d() {
    return 1;
}
