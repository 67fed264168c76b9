// A launcher build that ends at once with status 1, before it could confirm
// its start: the build a broken release ships.
int main() { return 1; }
