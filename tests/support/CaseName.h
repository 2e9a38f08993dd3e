#pragma once

#include <string>

namespace tavimbo::test {

// Names table cases after their `name` field, so that a failing case names
// itself: INSTANTIATE_TEST_SUITE_P(..., ::testing::Values(...), test::CaseName()).
struct CaseName {
    template <typename Info>
    std::string operator()(const Info& caseInfo) const
    {
        return caseInfo.param.name;
    }
};

}  // namespace tavimbo::test
