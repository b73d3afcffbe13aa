// Links four functions from separate files and exits with 0 while each returns 1.
int a();
int b();
int c();
int d();

int main() {
    return a() + b() + c() + d() - 4;
}
