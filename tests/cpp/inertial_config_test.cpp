// The inertial model's keys of config.json: good values read as written, every bad one an
// std::invalid_argument naming the file and the key, keys of one model refused in the other.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "run/case_config.h"

namespace inundra {
namespace {

// Runs parse_case_config on small JSON texts and checks either the settings that come out or the
// std::invalid_argument thrown. base holds the model and the two keys an inertial case cannot do
// without, with no braces, so a test can append keys to it. Good values and defaults go mostly
// through parsed; the bad-value table gives whole objects, as some of them must lack a key of base
// or run the diffusion model. Numbers are compared exactly, because the same decimal text gives
// the same double in the JSON and in the test.
const std::string base = R"("model": "inertial", "duration_s": 60, "manning": 0.03)";

// more must be empty or start with a comma, as it follows base directly; the braces are added
// here. The path is the name that error messages start with.
case_config parsed(const std::string& more) {
    return parse_case_config("{" + base + more + "}", "case/config.json");
}

TEST(InertialConfig, GoodValuesAreReadAsWritten) {
    const case_config config = parsed(
        R"(, "output_interval_s": 15, "initial_depth": "h0.asc", "alpha": 0.5, "theta": 0.8,
           "sources": [{"x": 1.5, "y": -2, "discharge_m3s": [[0, 0], [10, 4]]}],
           "rain_mm_per_hour": 12, "keep_georeference": true,
           "boundaries": {"west": "open", "east": {"level_m": [[0, 1], [60, 2]]},
                          "south": {"depth_m": 0.5}},
           "flood_maps": {"threshold_m": 0.25}, "gauge_interval": 3,
           "gauges": [{"name": "bridge", "row": 1, "col": 2}]})");
    EXPECT_EQ(config.model, flood_model_kind::inertial);
    const inertial_settings& s = config.inertial;
    EXPECT_EQ(s.duration_s, 60);
    EXPECT_EQ(s.output_interval_s, 15);
    EXPECT_EQ(s.manning_value, 0.03);
    EXPECT_EQ(s.initial_depth_file, "h0.asc");
    EXPECT_EQ(s.alpha, 0.5);
    EXPECT_EQ(s.theta, 0.8);
    ASSERT_EQ(s.sources.size(), 1u);
    EXPECT_EQ(s.sources[0].x, 1.5);
    // Halfway between the pairs [0, 0] and [10, 4]: 0 + 4 * 5 / 10 = 2.
    EXPECT_EQ(s.sources[0].discharge_m3s.at(5), 2);
    EXPECT_EQ(s.sources[0].discharge_m3s.at(-1), 0);  // held outside its times
    EXPECT_EQ(s.sources[0].discharge_m3s.at(99), 4);
    // A plain number in the JSON still holds far past the 60 s the case runs.
    EXPECT_EQ(s.rain_mm_per_hour.at(1e6), 12);
    EXPECT_EQ(s.boundaries[west].kind, edge_kind::open);
    EXPECT_EQ(s.boundaries[east].kind, edge_kind::level);
    // Linear between [0, 1] and [60, 2]: 1 + 1 * 30 / 60 = 1.5.
    EXPECT_EQ(s.boundaries[east].value.at(30), 1.5);
    // The JSON names west, east and south but not north: an edge left out of boundaries stays
    // closed.
    EXPECT_EQ(s.boundaries[north].kind, edge_kind::closed);
    EXPECT_EQ(s.boundaries[south].kind, edge_kind::depth);
    EXPECT_TRUE(config.keep_georeference);
    // 0.25 is a power of two, so float and double hold the same number and the comparison can be
    // exact.
    EXPECT_EQ(config.record.threshold, 0.25f);
    EXPECT_EQ(config.record.gauge_interval, 3);
    ASSERT_EQ(config.record.gauges.size(), 1u);
    EXPECT_EQ(config.record.gauges[0].name, "bridge");
    // The keys used above must count as known to the inertial model; one that did not would be
    // listed here.
    EXPECT_TRUE(config.unknown_keys.empty());
}

TEST(InertialConfig, DefaultsAreThoseTheDocsGive) {
    const case_config config = parsed("");
    EXPECT_EQ(config.inertial.output_interval_s, 0);
    EXPECT_EQ(config.inertial.alpha, 0.7);
    EXPECT_EQ(config.inertial.theta, 1.0);
    EXPECT_TRUE(config.inertial.sources.empty());
    for (const edge_boundary& edge : config.inertial.boundaries)
        EXPECT_EQ(edge.kind, edge_kind::closed);
    // manning is either a number or the name of a grid file: a string fills manning_file and
    // leaves manning_value empty, which tells the two apart.
    const case_config manning_grid =
        parse_case_config(R"({"model": "inertial", "duration_s": 1, "manning": "n.asc"})", "c");
    EXPECT_EQ(manning_grid.inertial.manning_file, "n.asc");
    EXPECT_FALSE(manning_grid.inertial.manning_value);
}

TEST(InertialConfig, EveryBadValueNamesTheFileAndTheKey) {
    // message is a piece of the expected error. Some cases repeat a key that base already has,
    // such as duration_s 60 and then 0, and count on the later one being used. Several values lie
    // just past their limit (10001 for 10000, 1.1e7 for 1e7), and an output_interval_s of 0.0001
    // over 60 s would mean 600000 intervals. An object without a model is taken as a diffusion
    // case, so duration_s alone is refused there.
    const struct {
        std::string text;  // the whole object's inside
        std::string message;
    } cases[] = {
        {R"("model": "inertial", "manning": 0.03)", "duration_s is required"},
        {R"("model": "inertial", "duration_s": 60)", "manning is required"},
        {R"("model": "kinematic")",
         "model must be \"diffusion\" or \"inertial\", not \"kinematic\""},
        {base + R"(, "duration_s": 0)", "duration_s must be a number above 0, not 0"},
        {base + R"(, "duration_s": "60")", "duration_s must be a number above 0, not \"60\""},
        {base + R"(, "output_interval_s": -1)", "output_interval_s must be a number of 0 or more"},
        {base + R"(, "output_interval_s": 0.0001)", "output_interval_s 0.0001 gives more than"},
        {base + R"(, "manning": 0)", "manning must be a number above 0 or the name of a grid"},
        {base + R"(, "manning": "../n.asc")", "manning must be a number above 0 or the name"},
        {base + R"(, "initial_depth": 3)", "initial_depth must be the name of a grid file"},
        {base + R"(, "alpha": 1.5)", "alpha must be a number above 0 and at most 1, not 1.5"},
        {base + R"(, "theta": 0.4)", "theta must be a number from 0.5 to 1, not 0.4"},
        {base + R"(, "rain_mm_per_hour": -1)", "rain_mm_per_hour must be a number of 0 or more"},
        // Finite but beyond what the float32 steps can take without overflowing.
        {base + R"(, "manning": 1e20)", "manning must be a number above 0 and at most 1 or the"},
        {base + R"(, "manning": 1.0000001)", "manning must be a number above 0 and at most 1"},
        {base + R"(, "rain_mm_per_hour": 1e40)", "rain_mm_per_hour must be a number from 0 to"},
        {base + R"(, "rain_mm_per_hour": [[0, 1], [60, 10001]])",
         "rain_mm_per_hour must be a number from 0 to 10000 or a list of [t_s, value] pairs"},
        {base + R"(, "sources": [{"x": 1, "y": 2, "discharge_m3s": 1.1e7}])",
         "sources[0].discharge_m3s must be a number from 0 to 1e+07, not 11000000.0"},
        {base + R"(, "boundaries": {"west": {"level_m": -100001}})",
         "boundaries.west.level_m must be a number from -1e+05 to 1e+05"},
        {base + R"(, "boundaries": {"west": {"depth_m": 3e38}})",
         "boundaries.west.depth_m must be a number from 0 to 20000"},
        {base + R"(, "rain_mm_per_hour": [[0, 1], [0, 2]])",
         "rain_mm_per_hour must be a number of 0 or more or a list of [t_s, value] pairs"},
        {base + R"(, "rain_mm_per_hour": [])", "rain_mm_per_hour must be"},
        {base + R"(, "sources": {"x": 1})", "sources must be a list of"},
        {base + R"(, "sources": [{"x": 1, "y": 2}])",
         "sources[0] must be an object with discharge_m3s"},
        {base + R"(, "sources": [{"x": 1, "y": 2, "discharge_m3s": 1, "z": 0}])",
         "sources[0] must be an object of x, y and discharge_m3s only"},
        {base + R"(, "sources": [{"x": 1, "y": 2, "discharge_m3s": -3}])",
         "sources[0].discharge_m3s must be a number of 0 or more"},
        {base + R"(, "sources": [{"x": "1", "y": 2, "discharge_m3s": 3}])",
         "sources[0].x must be a finite number"},
        {base + R"(, "boundaries": {"up": "open"})", "boundaries must be an object of west,"},
        {base + R"(, "boundaries": {"west": "wall"})", "boundaries.west must be \"closed\""},
        {base + R"(, "boundaries": {"east": {"depth_m": -1}})",
         "boundaries.east.depth_m must be a number of 0 or more"},
        {base + R"(, "boundaries": {"north": {"level_m": 1, "depth_m": 1}})",
         "boundaries.north must be"},
        {base + R"(, "num_steps": 10)",
         "num_steps is a key of the diffusion model, and this case runs the inertial model"},
        {base + R"(, "snapshot_interval": 10)", "snapshot_interval is a key of the diffusion"},
        {R"("duration_s": 10)",
         "duration_s is a key of the inertial model, and this case runs the diffusion model"},
        {R"("model": "diffusion", "manning": 0.03)", "manning is a key of the inertial model"},
        {base + R"(, "gauges": [{"name": "time_s", "row": 0, "col": 0}])",
         "gauge \"time_s\": \"time_s\" names the time column of gauges.csv"},
        {base + R"(, "flood_maps": {"threshold_m": -1})", "flood_maps: threshold_m must be"},
    };
    for (const auto& c : cases) {
        try {
            parse_case_config("{" + c.text + "}", "case/config.json");
            // Without this, a bad value that is accepted would pass unnoticed. The loop still goes
            // on to the next case.
            ADD_FAILURE() << "no error for " << c.text;
        } catch (const std::invalid_argument& error) {
            const std::string message = error.what();
            // rfind from position 0 can match only at the start, so the message has to begin with
            // the file's path.
            EXPECT_EQ(message.rfind("case/config.json: ", 0), 0u) << message;
            // A match anywhere will do, so the table can stop at the front part of a long message.
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
}

TEST(InertialConfig, UnknownKeysAreWarnedWithTheInertialKeys) {
    // duration is duration_s without its unit: a near miss raises no error but is kept for a
    // warning.
    const case_config config = parsed(R"(, "duration": 5)");
    ASSERT_EQ(config.unknown_keys, std::vector<std::string>{"\"duration\""});
    // The known keys are looked up by the parsed model, so the warning offers keys this case can
    // use. The name already carries its JSON quotes.
    const std::string warning =
        unknown_key_warning("c/config.json", config.unknown_keys[0], known_keys_of(config.model));
    EXPECT_NE(warning.find("(known keys: model, duration_s, output_interval_s,"), std::string::npos)
        << warning;
    // The diffusion model's warning is as it always was, and "model" is no unknown key there.
    EXPECT_TRUE(parse_case_config(R"({"model": "diffusion"})", "c").unknown_keys.empty());
}

}  // namespace
}  // namespace inundra
