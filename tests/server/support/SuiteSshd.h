#pragma once

// Starting sshd costs a host key and a process, so the tests of one suite share a server.
// Mixed into a fixture (`class X : public SuiteSshd<SomeFixture>`): when this machine cannot
// run sshd (not root, no sshd), every test of the suite skips with the reason. A derived
// SetUp calls SuiteSshd::SetUp() first and returns when IsSkipped().

#include "tests/server/support/TestSshd.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace corvane::test {

template<class Base = ::testing::Test> class SuiteSshd : public Base
{
protected:
    static void SetUpTestSuite()
    {
        slot() = std::make_unique<TestSshd>();
        skipReason().clear();
        if (!slot()->start(skipReason()))
            std::fprintf(stderr, "[e2e] skipping: %s\n", skipReason().c_str());
    }
    static void TearDownTestSuite() { slot().reset(); }

    void SetUp() override
    {
        if (!skipReason().empty())
            GTEST_SKIP() << skipReason();
    }

    static TestSshd *sshd() { return slot().get(); }

private:
    static std::unique_ptr<TestSshd> &slot()
    {
        static std::unique_ptr<TestSshd> server;
        return server;
    }
    static std::string &skipReason()
    {
        static std::string reason;
        return reason;
    }
};

} // namespace corvane::test
