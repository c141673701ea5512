#include <cstdio>

int main(int, char**) {
    std::fputs("Pavonix: the MCP server is not part of this build yet\n", stderr);
    return 1;
}
