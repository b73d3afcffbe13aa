// Supplies main's second addend, a constant 1 without any state.
int b() {
    return 1;
}
