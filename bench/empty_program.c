/* The floor a fresh process cannot go below: fork, exec and exit. */
int main(void) {
    return 0;
}
