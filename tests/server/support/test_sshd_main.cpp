// The throw-away sshd as a program, for tests written outside C++ (the user-level drive of
// the whole program): prints one line of JSON with the port and the account, then keeps the
// server up until its standard input closes. Prints {"skip": reason} where this machine
// cannot run one.

#include "tests/server/support/TestSshd.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <string>

int main()
{
    corvane::test::TestSshd sshd;
    std::string why;
    if (!sshd.start(why)) {
        std::cout << nlohmann::json { { "skip", why } }.dump() << std::endl;
        return 0;
    }
    std::cout << nlohmann::json {
        { "port", sshd.port() }, { "user", sshd.user() }, { "password", sshd.password() },
        { "folder", sshd.folder() }
    }.dump() << std::endl;
    for (std::string line; std::getline(std::cin, line);) { }
    return 0;
}
