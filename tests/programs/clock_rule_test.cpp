// The clock-change table through the built programs: the moment datomark
// gives a real file and what datomark-number -d says it sets.
#include <gtest/gtest.h>

#include <string>

#include "clock_rule_cases.h"
#include "run_program.h"
#include "scratch_dir.h"

namespace
{

class clock_rule : public scratch_dir
{
};

TEST_F(clock_rule, stamps_and_decodes_by_the_offset_before_a_change)
{
    const std::string file = make_file("f", 0644);
    for (const rule_case &c : rule_cases) {
        const std::string number = number_of(c.wall);
        SCOPED_TRACE(testing::Message()
                     << c.zone << " " << shown_by_decode(c) << " (" << number << ")");

        const run_result stamp = run_program(DATOMARK_PATH, {file, number}, c.zone);
        EXPECT_EQ(stamp.status, 0);
        EXPECT_EQ(stat_of(file).st_mtim.tv_sec, c.utc);

        const run_result decode = run_program(DATOMARK_NUMBER_PATH, {"-d", number}, c.zone);
        EXPECT_EQ(decode.status, 0);
        EXPECT_EQ(decode.out, shown_by_decode(c) + "\n");
    }
}

} // namespace
