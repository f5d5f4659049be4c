// qav: a hypertext browser for plain character terminals.
//
// The start-up sequence is not built yet; until it is, the program does
// nothing and ends with status 0.
int main() {
    return 0;
}
