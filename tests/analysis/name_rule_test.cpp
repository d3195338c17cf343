// The one rule for names, shared by the names file a run reads and the files an import writes.

#include "analysis/name_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace kelvo::analysis {
namespace {

// Each case gives the fault nameFault must report. isUtf8 must fail on exactly the NotUtf8 cases,
// so the Control cases are valid UTF-8 that the rule still refuses.
TEST(NameRule, TakesUtf8TextOnOneLineAndNothingElse) {
    struct Case {
        const char* what;
        std::string text;
        NameFault fault;
    };
    // A tab and the empty string pass, while line feed, carriage return and delete fail as
    // Control. The noncharacters named in the labels also fail as Control, and U+FDCF, just below
    // the U+FDD0 to U+FDEF run, passes.
    const Case cases[] = {
        {"plain", "Bob", NameFault::None},
        {"empty", "", NameFault::None},
        {"a tab", "a\tb", NameFault::None},
        {"two and three bytes", "\xC3\x98lga \xE2\x82\xAC", NameFault::None},
        {"four bytes", "wolf \xF0\x9F\x90\xBA", NameFault::None},
        {"the last code point", "\xF4\x8F\xBF\xBD", NameFault::None},
        {"overlong slash", "a\xC0\xAF", NameFault::NotUtf8},
        {"overlong three bytes", "\xE0\x80\xAF", NameFault::NotUtf8},
        {"surrogate", "\xED\xA0\x80", NameFault::NotUtf8},
        {"past U+10FFFF", "\xF4\x90\x80\x80", NameFault::NotUtf8},
        {"cut short", "ab\xE2\x82", NameFault::NotUtf8},
        {"Latin-1", "Zo\xEB", NameFault::NotUtf8},
        {"line feed", "a\nb", NameFault::Control},
        {"carriage return", "a\rb", NameFault::Control},
        {"delete", "a\x7f", NameFault::Control},
        {"U+FFFE", "\xEF\xBF\xBE", NameFault::Control},
        {"U+FFFF", "x\xEF\xBF\xBF", NameFault::Control},
        {"U+FDD0", "\xEF\xB7\x90", NameFault::Control},
        {"U+FDEF", "\xEF\xB7\xAF", NameFault::Control},
        {"U+1FFFF", "\xF0\x9F\xBF\xBF", NameFault::Control},
        {"U+10FFFE", "\xF4\x8F\xBF\xBE", NameFault::Control},
        {"U+FDCF is a character", "\xEF\xB7\x8F", NameFault::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(nameFault(c.text), c.fault);
        EXPECT_EQ(isUtf8(c.text), c.fault != NameFault::NotUtf8);
    }
}

}  // namespace
}  // namespace kelvo::analysis
