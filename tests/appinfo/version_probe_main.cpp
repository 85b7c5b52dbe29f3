// Carries the generated version resource and nothing else.
int main() {
    return 0;
}
