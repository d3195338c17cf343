#include <gtest/gtest.h>

#include <sstream>

#include "bench/study_simulator.h"
#include "tests/support/test_support.h"

using namespace kelvo;

namespace {

// The bundled sample is the simulator's output for these settings; the README
// names them, so the two must not drift apart.
TEST(SampleData, IsTheSimulatedStudyTheReadmeDescribes) {
    simulation::StudyShape shape;
    shape.individuals = 24;
    shape.herds = 4;
    shape.dates = 20;
    shape.fixesPerDate = 144;
    shape.spread = 80;
    shape.area = 8000;
    shape.seed = 3;
    std::ostringstream text;
    EXPECT_EQ(simulation::writeStudy(text, shape), 2880);
    EXPECT_EQ(text.str(), testing_support::readFile(KELVO_SAMPLE));
}

}  // namespace
