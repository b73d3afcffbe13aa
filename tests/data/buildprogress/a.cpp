// Supplies the first of the four ones that main adds up.
int a() {
    return 1;
}
