// Render plans: building, the baseline render against the composer, overrides, threads.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <fstream>
#include <thread>

#include "kettara.h"
#include "kettara_plan.hpp"
#include "memory_limit.hpp"
#include "plan_testing.hpp"
#include "wfm_resolve.h"

using namespace plan_testing;

namespace {

// A named scene for the parameterised baseline test; the name becomes the test's suffix, so it
// keeps to letters and underscores. Other tests reach into kScenes by index (0 to 5), so
// reordering or inserting entries changes what those tests check.
struct SceneCase {
    const char *name;
    std::string json;
};

// Scenes covering every way a segment's samples are put together.
const SceneCase kScenes[] = {
    {"own_noise_with_gaps",
     R"({"segments": [{"type": "bpsk", "snr": 10, "sps": 8, "level": -3, "num_samples": 3000,
         "delay_samples": 100, "off_samples": 5000, "repeats": 2}]})"},
    {"appended_floor_ranged_off",
     R"({"segments": [{"num_samples": 2500, "off_samples": [10, 3000], "repeats": 3, "sum": [
         {"type": "tone", "freq": 0.05}, {"type": "bpsk", "snr": 10, "sps": 8}]}]})"},
    {"explicit_floor_reversed_range",
     R"({"segments": [{"num_samples": 4100, "delay_samples": [900, 20], "repeats": 2, "sum": [
         {"type": "qpsk", "snr": 6, "sps": 4}, {"type": "noise", "level": -20, "seed": 7}]}]})"},
    {"background_fold",
     R"({"segments": [{"num_samples": 5000, "delay_samples": 50, "sum": [
         {"type": "tone", "freq": 0.01, "background": true},
         {"type": "bpsk", "level": -10, "background": true, "seed": 3},
         {"type": "qpsk", "snr": 15, "sps": 4, "seed": 5},
         {"type": "tone", "freq": 0.1, "level": -6}]}]})"},
    {"several_segments",
     R"({"segments": [
         {"type": "tone", "freq": 0.2, "snr": 20, "num_samples": 1000, "off_samples": 300},
         {"num_samples": 2000, "off_samples": 100, "gap_noise": "off", "sum": [
             {"type": "chirp", "freq": -0.1, "f_end": 0.1}, {"type": "qpsk", "snr": 3, "seed": 9}]},
         {"type": "noise", "level": -10, "num_samples": 700, "delay_samples": 50, "seed": 4},
         {"type": "tone", "freq": 0.3, "background": true, "level": 2, "num_samples": 900},
         {"type": "bits", "pattern": "10110010", "pulse": "rrc", "sps": 4, "snr": 12,
          "num_samples": 1200, "delay_samples": [0, 400], "repeats": 3}]})"},
    // Symbols with negative zeros: the composition keeps -0.0, so must the render.
    {"negative_zeros",
     R"({"segments": [
         {"type": "symbols", "symbols": [1, -0.0, -1, -0.0], "sps": 1, "level": -6, "num_samples": 64},
         {"num_samples": 64, "sum": [
             {"type": "symbols", "symbols": [-0.0, -0.0, 1, -0.0], "sps": 1, "level": -6},
             {"type": "symbols", "symbols": [-0.0, -0.0], "sps": 2}]}]})"},
    // A coded frame repeated within each instance: one code stream, restarted per instance.
    {"coded_frames",
     R"({"segments": [{"type": "bits", "pattern": "1011001110001", "sync": "1101", "conv": true,
         "pulse": "rrc", "sps": 4, "snr": 12, "num_samples": 1500, "delay_samples": 10, "repeats": 2}]})"},
    // Numbers beyond single precision: an infinite level counts as 0 dB, an infinite noise
    // amplitude as an SNR of 0 dB, a negative roll-off as 0; every sample stays finite.
    {"unusable_levels_and_snrs",
     R"({"segments": [
         {"num_samples": 600, "delay_samples": 30, "off_samples": 70, "repeats": 2, "sum": [
             {"type": "tone", "freq": 0.05, "level": 1e999}, {"type": "tone", "level": -1e999},
             {"type": "bpsk", "snr": 10, "sps": 4}, {"type": "qpsk", "snr": -1e999}]},
         {"type": "bpsk", "snr": -1e999, "sps": 4, "pulse": "rrc", "rrc_beta": -0.5, "num_samples": 500,
          "off_samples": 50}]})"},
};

// Empty fixture: each instantiation gets one SceneCase through GetParam.
class Baseline : public testing::TestWithParam<SceneCase> {};

TEST_P(Baseline, RenderWithoutOverridesIsTheComposition) {
    const PlanPtr plan = prepare(GetParam().json);
    ASSERT_TRUE(plan);
    const Samples composed = compose(GetParam().json);
    ASSERT_FALSE(composed.empty());
    // compose gives one drawn pass, while kettara_len is the plan's worst-case length. The
    // composition can be shorter than that bound but never longer; with ranged gaps it is usually
    // shorter.
    EXPECT_LE(composed.size(), kettara_len(plan.get()));
    // Null, empty text, an empty object, unparseable text and a non-object all mean "no overrides"
    // and must give exactly the composition. The ternary keeps the failure message from streaming
    // a null pointer.
    for (const char *none : {static_cast<const char *>(nullptr), "", "{}", "{not json", "[1, 2]"})
        EXPECT_TRUE(identical(render(plan.get(), none), composed)) << (none ? none : "null");
    // Checked on the composition, which the renders were just shown to equal. This is the check
    // that gives the unusable_levels_and_snrs scene its point.
    for (const cf32 &v : composed) ASSERT_TRUE(std::isfinite(v.re) && std::isfinite(v.im));
}

INSTANTIATE_TEST_SUITE_P(Scenes, Baseline, testing::ValuesIn(kScenes),
                         [](const auto &info) { return std::string(info.param.name); });

// Guards the negative_zeros scene. If its composition held no -0.0 imaginary part, the baseline
// comparison would pass without testing sign handling at all. The comparison v.im == 0.0f holds
// for both zeros, so signbit is what picks out the negative one.
TEST(PlanRender, NegativeZerosSurvive) {
    // kScenes[5] must stay the negative_zeros entry.
    const Samples composed = compose(kScenes[5].json);
    const bool has_negative_zero = std::any_of(composed.begin(), composed.end(), [](cf32 v) {
        return v.im == 0.0f && std::signbit(v.im);
    });
    ASSERT_TRUE(has_negative_zero);  // otherwise the baseline case above proves nothing
}

// at(anchor_seed, the scene's snr) is the composition of a single-segment scene.
TEST(PlanRender, AnchorSeedAndBaseSnrReproduceTheComposition) {
    // Each case pairs a scene with the snr of its reference source, which at() needs in order to
    // reproduce the scene as written.
    const struct {
        std::string scene;
        double snr;
    } cases[] = {
        {kScenes[0].json, 10},
        {kScenes[1].json, 10},
        {kScenes[3].json, 15},
        {R"({"segments": [{"num_samples": 3000, "delay_samples": 40, "off_samples": 70, "sum": [
            {"type": "qpsk", "snr": 6}, {"type": "noise", "level": -20}]}]})", 6},
        // Ranged gaps keep their draws when the anchor is another seed than the segment's
        // first source's: an explicit floor of its own seed, or no floor at all (anchor 0).
        {kScenes[2].json, 6},
        {R"({"segments": [{"type": "tone", "num_samples": 100, "delay_samples": [0, 50], "repeats": 5}]})", 0},
    };
    for (const auto &c : cases) {
        const PlanPtr plan = prepare(c.scene);
        ASSERT_TRUE(plan);
        // The anchor seed stands in for the scene's own seeds, so at() with it and the base snr
        // must give exactly what compose draws.
        EXPECT_TRUE(identical(at(plan.get(), kettara_anchor_seed(plan.get()), c.snr), compose(c.scene)))
            << c.scene;
    }
}

TEST(PlanRender, AnchorSeedIsTheFirstFloorSeed) {
    // kScenes[2] has an explicit floor with seed 7. kScenes[4] begins with a tone at snr 20 that
    // gives no seed, so it takes the default seed of 1. A lone tone without an snr has no floor
    // and gives 0, and so does a null plan.
    EXPECT_EQ(kettara_anchor_seed(prepare(kScenes[2].json).get()), 7u);
    EXPECT_EQ(kettara_anchor_seed(prepare(kScenes[4].json).get()), 1u);
    EXPECT_EQ(kettara_anchor_seed(prepare(R"({"segments": [{"type": "tone", "num_samples": 9}]})").get()),
              0u);
    EXPECT_EQ(kettara_anchor_seed(nullptr), 0u);
}

// The floor an snr override puts under the reference source, measured on the noise alone.
TEST(PlanRender, SnrOverrideMovesTheFloorAsNoiseResolutionPlacesIt) {
    // 10 log10(8) is about 9.03 dB. At 8 samples per symbol, an snr given per symbol puts the
    // per-sample floor 9.03 dB nearer the signal. So snr 10 expects a floor of -(10 - 9.03) =
    // -0.97 dB, and snr 25 expects -15.97 dB.
    const double per_sample_8 = 10.0 * std::log10(8.0);
    // With an explicit floor, the scene's snr 6 leaves it at its own -20 dB. An override of 0
    // lowers the snr by 6 dB, which raises the floor by 6, to -14.
    const struct {
        const char *scene;
        double snr;
        double floor_db;
    } cases[] = {
        // A tone, then bpsk at snr 10: the bpsk source is the reference, its snr per symbol.
        {R"({"segments": [{"num_samples": 200000, "sum": [{"type": "tone"},
             {"type": "bpsk", "snr": 10, "sps": 8}]}]})", 10, -(10 - per_sample_8)},
        {R"({"segments": [{"num_samples": 200000, "sum": [{"type": "tone"},
             {"type": "bpsk", "snr": 10, "sps": 8}]}]})", 25, -(25 - per_sample_8)},
        // An explicit floor at -20 under qpsk at snr 6: per sample relative to the floor.
        {R"({"segments": [{"num_samples": 200000, "sum": [{"type": "qpsk", "snr": 6},
             {"type": "noise", "level": -20}]}]})", 6, -20},
        {R"({"segments": [{"num_samples": 200000, "sum": [{"type": "qpsk", "snr": 6},
             {"type": "noise", "level": -20}]}]})", 0, -14},
        // No noisy source beside the explicit floor: the snr does not move it.
        {R"({"segments": [{"num_samples": 200000, "sum": [{"type": "tone"},
             {"type": "noise", "level": -20}]}]})", 40, -20},
    };
    for (const auto &c : cases) {
        const PlanPtr plan = prepare(c.scene);
        ASSERT_TRUE(plan);
        // Muting every cache leaves only the noise. The tone-plus-bpsk scenes plan two caches,
        // while an explicit noise source is not a cache, so the scenes with a floor have one. An
        // enable array of the wrong length would be ignored, letting the signal through into the
        // measurement.
        const std::string muted = kettara_n_sources(plan.get()) == 2 ? "[0, 0]" : "[0]";
        const Samples noise = render(plan.get(), R"({"enable": )" + muted +
                                                     R"(, "snr": )" + std::to_string(c.snr) + "}");
        EXPECT_NEAR(power_db(noise), c.floor_db, 0.05) << c.scene << " snr " << c.snr;
    }
}

// A lone bpsk carries its own noise. Rendered at snr 100, that noise lies about 91 dB below the
// signal, so this render serves as the clean reference. Subtracting it from each render leaves
// that render's noise, expected at -(snr - 9.03) dB: +9.03 dB at snr 0 and -20.97 dB at snr 30.
TEST(PlanRender, SnrOverrideOfALoneSourceSetsItsOwnNoise) {
    const PlanPtr plan = prepare(R"({"segments": [{"type": "bpsk", "snr": 10, "sps": 8,
        "num_samples": 200000}]})");
    ASSERT_TRUE(plan);
    const Samples clean = render(plan.get(), R"({"snr": 100})");
    for (double snr : {0.0, 10.0, 30.0}) {
        Samples noise = render(plan.get(), R"({"snr": )" + std::to_string(snr) + "}");
        for (size_t k = 0; k < noise.size(); ++k)
            noise[k] = cf32{noise[k].re - clean[k].re, noise[k].im - clean[k].im};
        EXPECT_NEAR(power_db(noise), -(snr - 10.0 * std::log10(8.0)), 0.05) << snr;
    }
}

// Neither tone gives an snr, so there is no floor for an snr override to move and no noise for a
// seed override to redraw; the render stays unchanged.
TEST(PlanRender, SnrWithoutFloorChangesNothing) {
    const PlanPtr plan = prepare(R"({"segments": [{"num_samples": 500, "sum": [
        {"type": "tone", "freq": 0.1}, {"type": "tone", "freq": 0.2, "level": -3}]}]})");
    ASSERT_TRUE(plan);
    EXPECT_TRUE(identical(render(plan.get(), R"({"snr": -5, "seed": 3})"), render(plan.get(), "")));
}

// Two tones in one segment, the second at -6 dB. The plan therefore has two caches, and array
// overrides need two entries.
const char *const kTwoTones = R"({"segments": [{"num_samples": 300, "off_samples": 20, "sum": [
    {"type": "tone", "freq": 0.1}, {"type": "tone", "freq": 0.23, "level": -6}]}]})";

// Each override here is dropped whole: an array of one or three entries, an array with a string or
// null entry, or a scalar where an array belongs. None may change the render.
TEST(PlanOverrides, ArraysOfTheWrongShapeAreIgnored) {
    const PlanPtr plan = prepare(kTwoTones);
    const Samples base = render(plan.get(), "");
    for (const char *o : {R"({"gains": [3]})", R"({"gains": [3, 4, 5]})", R"({"gains": [3, "4"]})",
                          R"({"phases": [1]})", R"({"phases": [1, null]})", R"({"enable": [0]})",
                          R"({"gains": 3, "enable": "no"})"})
        EXPECT_TRUE(identical(render(plan.get(), o), base)) << o;
}

// The single-tone plans first and second give each tone's samples on their own, at level 0 dB.
TEST(PlanOverrides, GainsEnablesAndPhasesActPerCache) {
    const PlanPtr plan = prepare(kTwoTones);
    const PlanPtr first = prepare(R"({"segments": [{"type": "tone", "freq": 0.1,
        "num_samples": 300, "off_samples": 20}]})");
    const PlanPtr second = prepare(R"({"segments": [{"type": "tone", "freq": 0.23,
        "num_samples": 300, "off_samples": 20}]})");
    const Samples a = render(first.get(), ""), b = render(second.get(), "");
    // The second tone's -6 dB is part of the two-tone plan but not of plan second, so the two-tone
    // render with only that tone enabled is b scaled by this gain.
    const float g = wfm_level_gain(-6);

    // JSON booleans count the same as 0 and 1 in an enable array.
    const Samples only_second = render(plan.get(), R"({"enable": [false, 1]})");
    const Samples first_gained = render(plan.get(), R"({"enable": [true, 0], "gains": [6, 0]})");
    const Samples rotated = render(plan.get(), R"({"enable": [1, 0], "phases": [1.5707963267948966, 0]})");
    const Samples full_turn = render(plan.get(), R"({"phases": [6.283185307179586, 0]})");
    const Samples no_turn = render(plan.get(), R"({"phases": [0, 0]})");
    ASSERT_EQ(only_second.size(), a.size());
    for (size_t k = 0; k < a.size(); ++k) {
        // The comparison is exact equality, not a tolerance.
        EXPECT_EQ(only_second[k].re, b[k].re * g);
        // A gain of 6 on the first tone, whose scene level is 0 dB, scales it by
        // wfm_level_gain(6).
        EXPECT_EQ(first_gained[k].re, a[k].re * wfm_level_gain(6));
        // A quarter-turn phase multiplies the first tone by i, so (re, im) becomes (-im, re); a
        // float tolerance covers the rotation's rounding.
        EXPECT_NEAR(rotated[k].re, -a[k].im, 1e-6);
        EXPECT_NEAR(rotated[k].im, a[k].re, 1e-6);
    }
    const Samples base = render(plan.get(), "");
    // A zero phase leaves the render identical. A full turn only matches within 1e-5, because 2π
    // as a double is not exact and the rotation rounds.
    EXPECT_TRUE(identical(no_turn, base));
    for (size_t k = 0; k < base.size(); ++k) EXPECT_NEAR(full_turn[k].re, base[k].re, 1e-5);
    // Overrides beyond single precision: a gain as the level rule says (0 dB), a phase as 0.
    EXPECT_TRUE(identical(render(plan.get(), R"({"gains": [1e999, -6], "phases": [1e999, 0]})"),
                          render(plan.get(), R"({"gains": [0, -6]})")));
    // Even extreme snr and gain overrides keep every rendered sample finite.
    for (const cf32 &v : render(plan.get(), R"({"snr": -1e999, "gains": [-1e999, 1e999]})"))
        ASSERT_TRUE(std::isfinite(v.re) && std::isfinite(v.im));
}

// kScenes[0] is a single bpsk with its own noise and with gaps. With its one cache disabled, every
// sample, gaps included, is exactly zero, so its noise goes with it.
TEST(PlanOverrides, DisablingALoneNoisySourceSilencesItsNoiseToo) {
    const PlanPtr plan = prepare(kScenes[0].json);
    for (const cf32 &v : render(plan.get(), R"({"enable": [0]})")) {
        EXPECT_EQ(v.re, 0.0f);
        EXPECT_EQ(v.im, 0.0f);
    }
}

// kScenes[1] draws each instance's off-part from [10, 3000], so a change of seed also changes the
// render length.
TEST(PlanOverrides, SeedRedrawsNoiseAndGapsWithinTheLength) {
    const PlanPtr plan = prepare(kScenes[1].json);
    const uint64_t len = kettara_len(plan.get());
    // The worst case per instance is 2500 on-samples plus the 3000 upper bound of the off range;
    // over 3 repeats that is 16500.
    EXPECT_EQ(len, (2500u + 3000u) * 3u);
    std::set<size_t> lengths;
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        const Samples r = render(plan.get(), R"({"seed": )" + std::to_string(seed) + "}");
        EXPECT_LE(r.size(), len);
        // A seed override with no snr matches at() with that seed and snr 10, which is the bpsk's
        // own snr.
        EXPECT_TRUE(identical(r, at(plan.get(), seed, 10))) << seed;
        lengths.insert(r.size());
    }
    // Twelve seeds, each drawing three gaps from a 2991-value range, are expected to give more
    // than 6 different lengths.
    EXPECT_GT(lengths.size(), 6u);
    // Seeds are read modulo 2^32, negative ones included.
    EXPECT_TRUE(identical(render(plan.get(), R"({"seed": -1})"),
                          render(plan.get(), R"({"seed": 4294967295})")));
    // at() takes a 64-bit seed as well: (5 << 32) | 3 keeps only its low 32 bits, which are 3.
    EXPECT_TRUE(identical(at(plan.get(), (uint64_t{5} << 32) | 3, 10), at(plan.get(), 3, 10)));
    // Seeds beyond 2^53 mean what the plan's seed argument makes of them, in overrides and
    // in scenes alike.
    const uint64_t big = (uint64_t{1} << 53) + 3;
    // 9007199254740995 is 2^53 + 3, which a double cannot hold, so the override text has to be
    // read from its digits to match at(big).
    EXPECT_TRUE(identical(render(plan.get(), R"({"seed": 9007199254740995, "snr": 10})"), at(plan.get(), big, 10)));
    // big and big - 1 differ in their low 32 bits (3 and 2), so their renders must differ.
    EXPECT_FALSE(identical(at(plan.get(), big, 10), at(plan.get(), big - 1, 10)));
    const std::string bpsk = R"("sps": 8})";
    std::string scene_big = kScenes[1].json, scene_3 = kScenes[1].json;
    // The seed goes into kScenes[1]'s bpsk source by replacing its text "sps": 8}. That lookup
    // must succeed, so the scene text has to keep that exact spelling.
    scene_big.replace(scene_big.find(bpsk), bpsk.size(), R"("sps": 8, "seed": 9007199254740995})");
    scene_3.replace(scene_3.find(bpsk), bpsk.size(), R"("sps": 8, "seed": 3})");
    // 2^53 + 3 modulo 2^32 is 3, so a scene seed of 9007199254740995 must act as seed 3. Read
    // through a double it would become 2^53 + 4 and give seed 4.
    EXPECT_TRUE(identical(compose(scene_big), compose(scene_3)));
    // Seed 3 gives a different composition from the scene's default seed, so the equality just
    // above is not trivially true.
    EXPECT_FALSE(identical(compose(scene_3), compose(kScenes[1].json)));
    // The same scene noise with another seed differs everywhere but in length.
    const Samples one = at(plan.get(), 1, 10), two = at(plan.get(), 2, 10);
    EXPECT_FALSE(identical(one, two));
}

// Four threads render one plan at once with seeds 0 to 3; each result must equal the serial render
// with the same seed. Here the serial renders run first, so the plan has already been used; the
// next test covers a fresh plan.
TEST(PlanRender, ThreadsRenderOnePlanAtOnce) {
    const PlanPtr plan = prepare(kScenes[3].json);
    ASSERT_TRUE(plan);
    std::vector<Samples> serial, parallel(4);
    for (uint64_t seed = 0; seed < 4; ++seed) serial.push_back(at(plan.get(), seed, 15));
    std::vector<std::thread> threads;
    for (uint64_t seed = 0; seed < 4; ++seed)
        threads.emplace_back([&, seed] { parallel[seed] = at(plan.get(), seed, 15); });
    for (auto &t : threads) t.join();
    for (size_t i = 0; i < serial.size(); ++i) EXPECT_TRUE(identical(parallel[i], serial[i])) << i;
}

// The first renders at base gains build the plan's sums of caches while others render too:
// every thread gets the samples of a plan rendered alone.
TEST(PlanRender, FirstFillOfTheBaseSumsAcrossThreads) {
    // Scenes 3 and 4 are the background-fold scene and the several-segment scene.
    for (const SceneCase &scene : {kScenes[3], kScenes[4]}) {
        // alone is only ever rendered by one thread. shared gets its first renders from the four
        // threads together.
        const PlanPtr alone = prepare(scene.json), shared = prepare(scene.json);
        ASSERT_TRUE(alone && shared);
        std::vector<Samples> parallel(4);
        std::vector<std::thread> threads;
        for (uint64_t seed = 0; seed < 4; ++seed)
            threads.emplace_back([&, seed] { parallel[seed] = at(shared.get(), seed, 15); });
        for (auto &t : threads) t.join();
        for (uint64_t seed = 0; seed < 4; ++seed)
            EXPECT_TRUE(identical(parallel[seed], at(alone.get(), seed, 15))) << scene.name << " " << seed;
    }
}

// The refused scenes are: a repeating and a continuous scene, a ranged on-length, a ranged source
// frequency, mixed sample rates, a background source after a foreground one, noise before another
// source, a noise-only scene, an empty on-part, an off length of about 2^62 that overflows 64 bits
// over four repeats, no segments, non-JSON, and caches too large to hold or to count in bytes.
TEST(PlanBuild, RefusesScenesItCannotRender) {
    for (const char *scene : {
             R"({"repeat": true, "segments": [{"type": "tone", "num_samples": 10}]})",
             R"({"continuous": true, "segments": [{"type": "tone", "num_samples": 10}]})",
             R"({"segments": [{"type": "tone", "num_samples": [10, 20]}]})",
             R"({"segments": [{"type": "tone", "freq": [0.1, 0.2], "num_samples": 10}]})",
             R"({"segments": [{"type": "tone", "num_samples": 10},
                              {"type": "tone", "num_samples": 10, "fs": 2}]})",
             R"({"segments": [{"num_samples": 10, "sum": [{"type": "tone"},
                              {"type": "bpsk", "background": true}]}]})",
             R"({"segments": [{"num_samples": 10, "sum": [{"type": "noise"}, {"type": "tone"}]}]})",
             R"({"segments": [{"type": "noise", "num_samples": 10}]})",
             R"({"segments": [{"type": "tone", "num_samples": 0, "off_samples": 5}]})",
             R"({"segments": [{"type": "tone", "num_samples": 100, "repeats": 4,
                              "off_samples": 4.611686018427388e18}]})",
             R"({"segments": []})",
             "not a scene",
             // Caches no memory holds, or whose byte counts overflow.
             R"({"segments": [{"type": "tone", "num_samples": 1e18}]})",
             R"({"segments": [{"type": "tone", "num_samples": 3e18}]})",
             R"({"segments": [{"num_samples": 3e18, "sum": [{"type": "tone", "background": true},
                              {"type": "pn", "background": true}]}]})",
         })
        EXPECT_EQ(kettara_prepare(scene), nullptr) << scene;
    // Each entry point answers a null scene or null plan with null or zero.
    EXPECT_EQ(kettara_prepare(nullptr), nullptr);
    EXPECT_EQ(kettara_len(nullptr), 0u);
    EXPECT_EQ(kettara_n_sources(nullptr), 0u);
    EXPECT_EQ(kettara_render(nullptr, "{}", nullptr), 0u);
    EXPECT_EQ(kettara_at(nullptr, 1, nullptr, 0), 0u);
}

// Two calls: the first, with a null buffer, returns the reason's length. The string is sized to
// that length, and the second call is given one byte more for the terminator std::string keeps
// past its end. An empty result means the scene can be planned.
std::string refusal(const char *scene) {
    std::string text(kettara_refusal(scene, nullptr, 0), '\0');
    kettara_refusal(scene, text.data(), text.size() + 1);
    return text;
}

// The reason comes from the build's own checks and names the rule, the segment and source
// (counted from 1) and what to do instead.
TEST(PlanBuild, RefusalNamesTheRuleAndWhere) {
    // Reasons are matched as prefixes, so a message that goes on with measured sizes, such as the
    // memory one, is checked only by its fixed start.
    struct Case {
        const char *scene, *reason;
    } cases[] = {
        {R"({"repeat": true, "segments": [{"type": "tone", "num_samples": 10}]})",
         "the scene repeats (\"repeat\" or \"continuous\") and a plan renders one pass: render it with quennel "
         "render --samples N, or drop \"repeat\" and \"continuous\""},
        {R"({"segments": [{"type": "tone", "num_samples": 10}, {"type": "tone", "num_samples": [10, 20]}]})",
         "segment 2 has a ranged on-part length (\"num_samples\" [lo, hi]) and a plan caches fixed lengths: give "
         "it one length, or render the scene with quennel render, which streams it"},
        {R"({"segments": [{"num_samples": 10, "sum": [{"type": "tone"}, {"type": "tone", "level": [-3, 0]}]}]})",
         "segment 1, source 2 has a ranged \"level\" ([lo, hi])"},
        {R"({"segments": [{"type": "tone", "num_samples": 10}, {"type": "tone", "num_samples": 10, "fs": 2}]})",
         "segment 2 has another sample rate (\"fs\") than segment 1"},
        {R"({"segments": [{"num_samples": 10, "sum": [{"type": "tone"}, {"type": "bpsk", "background": true}]}]})",
         "segment 1, source 2 is a background source after a foreground one"},
        {R"({"segments": [{"num_samples": 10, "sum": [{"type": "noise"}, {"type": "tone"}]}]})",
         "segment 1, source 1 is a noise source before other sources"},
        {R"({"segments": [{"type": "noise", "num_samples": 10}]})", "the scene is noise only"},
        {R"({"segments": [{"type": "tone", "num_samples": 0, "off_samples": 5}]})",
         "segment 1 has an empty on-part"},
        {R"({"segments": [{"type": "dsss", "symbol_rate": 300, "sps": 4, "data_code": "1101", "fs": 1000,
                           "num_samples": 100}]})",
         "segment 1, source 1 is continuous DSSS at a \"symbol_rate\" of 300, above fs / sps (250) and so "
         "shorter than one chip a bit: lower its symbol_rate or its sps"},
        {R"({"segments": [{"type": "tone", "num_samples": 1e18}]})",
         "the plan's caches do not fit in memory (needs 6.9 EB, "},
        {"not a scene", "the text is not a scene"},
        {R"({"segments": [{"type": "bits", "pattern": "1", "rs_depth": 6, "num_samples": 10}]})",
         "segment 1, source 1: --rs-depth must be 1, 2, 3, 4, 5 or 8"},
        {R"({"segments": [{"num_samples": 10, "sum": [{"type": "bpsk", "snr": 10},
                                                    {"type": "qpsk", "snr": 6, "level": -3}]}]})",
         "segment 1: in a sum only the reference source"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kettara_prepare(c.scene), nullptr) << c.scene;
        // rfind(reason, 0) == 0 checks that the refusal text begins with the expected reason.
        EXPECT_EQ(refusal(c.scene).rfind(c.reason, 0), 0u) << refusal(c.scene);
    }
    // A scene that can be planned has no reason; a short buffer gets the start of one.
    char out[8] = "xxxxxxx";
    // out starts filled with 'x', so the test can see that even a scene that can be planned has
    // its buffer set to an empty string.
    EXPECT_EQ(kettara_refusal(kScenes[0].json.c_str(), out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
    // Given 5 bytes, the buffer gets the first 4 characters and a terminator, while the return
    // value is still the full length, so a caller can size a second call.
    EXPECT_EQ(kettara_refusal("not a scene", out, 5), refusal("not a scene").size());
    EXPECT_STREQ(out, "the ");
}

// The refusal of a scene in a child process whose limit leaves it 1 GB more than it holds.
std::string refusal_under_limit(int resource, const char *scene) {
    // The pipe carries the child's refusal text back to the parent. If the pipe cannot be made,
    // the marker string fails every later check.
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // /proc/self/statm lists sizes in pages: the total program size first and the
        // data-plus-stack size sixth. The limit is set 1 GiB above whichever of the two the
        // resource counts.
        std::ifstream statm("/proc/self/statm");
        unsigned long long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
        statm >> size >> resident >> shared >> text >> lib >> data;
        const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
        const uint64_t held = (resource == RLIMIT_AS ? size : data) * page;
        // Soft and hard limits are equal, so the child cannot raise its limit again.
        const rlimit limit{held + (uint64_t{1} << 30), held + (uint64_t{1} << 30)};
        setrlimit(resource, &limit);
        // The refusal is worked out inside the limited child, so the test process keeps its own
        // limits.
        const std::string why = refusal(scene);
        (void)!write(fds[1], why.data(), why.size());
        // _exit skips exit handlers and static destructors, which belong to the parent's test run.
        _exit(0);
    }
    // The parent closes its write end so that read sees end of file once the child has written and
    // exited.
    close(fds[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    // Reaps the child so it does not stay behind as a zombie.
    waitpid(child, nullptr, 0);
    return text;
}

// A limited process is told which limit its plan does not fit under, and by how much.
TEST(PlanBuild, MemoryRefusalNamesTheTightestLimit) {
    const struct {
        int resource;
        const char *name;
    } cases[] = {{RLIMIT_AS, "address space limit"}, {RLIMIT_DATA, "data size limit"}};
    // 3e8 samples of two floats each make 2.4e9 bytes, about 2.2 GiB. That is more than the 1 GiB
    // the child is left.
    const char *plan_of_2_2_gb = R"({"segments": [{"type": "tone", "num_samples": 3e8}]})";
    for (const auto &c : cases) {
        const std::string why = refusal_under_limit(c.resource, plan_of_2_2_gb);
        EXPECT_EQ(why.rfind("the plan's caches do not fit in memory (needs 2.2 GB, ", 0), 0u) << why;
        EXPECT_NE(why.find(std::string(" ") + c.name + " ("), std::string::npos) << why;
        EXPECT_NE(why.find(" in use)): shorten the segments"), std::string::npos) << why;
    }
    // With no limit, the same scene can be planned, so its refusal is empty.
    EXPECT_EQ(refusal(plan_of_2_2_gb), "");
}

// RRC shaping whose taps cannot be held is refused (not played unshaped), with its taps,
// their memory and their design time, by the composer and the plan alike.
TEST(PlanBuild, ShapingBeyondMemoryIsRefusedWithWhatItWouldTake) {
    // The tap count is sps × rrc_span × 2 + 1, here 42161377 × 8 × 2 + 1 = 674582033.
    const char *scene = R"({"segments": [{"type": "bpsk", "pulse": "rrc", "sps": 42161377, "num_samples": 1000}]})";
    const std::string why = refusal_under_limit(RLIMIT_DATA, scene);
    const std::string head = "segment 1, source 1: \"pulse\": \"rrc\" at sps 42161377 with rrc_span 8 takes "
                             "674582033 taps (about ";
    EXPECT_EQ(why.rfind(head, 0), 0u) << why;
    EXPECT_NE(why.find(" s to design): shaping with them needs 20 GB, "), std::string::npos) << why;
    EXPECT_NE(why.find(" data size limit ("), std::string::npos) << why;
    EXPECT_NE(why.find("; lower sps or rrc_span, or shape rectangular"), std::string::npos) << why;
    // 268435456 is 2^28, so with rrc_span 8 it needs 2^28 × 16 + 1 = 2^32 + 1 taps. Both the
    // composer and the plan refuse this without any memory limit.
    const char *beyond_count = R"({"segments": [{"type": "bpsk", "sps": 268435456, "pulse": "rrc", "num_samples": 8}]})";
    EXPECT_EQ(wfm_compose_from_json(beyond_count), nullptr);
    EXPECT_EQ(refusal(beyond_count),
              "segment 1, source 1: \"pulse\": \"rrc\" at sps 268435456 with rrc_span 8 takes more taps than the "
              "designer counts (2^32); lower sps or rrc_span, or shape rectangular");
}

// Units are powers of 1024, shown with at most one decimal and no trailing ".0". So 1536 becomes
// 1.5 kB, 2400 MiB (2.34 GiB) becomes 2.3 GB, and UINT64_MAX, just under 16 EiB, rounds to 16 EB.
TEST(MemoryBound, FormatsBytesForPeople) {
    const struct {
        uint64_t bytes;
        const char *text;
    } cases[] = {{0, "0 B"}, {1023, "1023 B"}, {1024, "1 kB"}, {1536, "1.5 kB"},
                 {uint64_t{4} << 30, "4 GB"}, {uint64_t{2400} << 20, "2.3 GB"}, {uint64_t{77} << 30, "77 GB"},
                 {uint64_t{8} << 40, "8 TB"}, {UINT64_MAX, "16 EB"}};
    for (const auto &c : cases) EXPECT_EQ(qn::format_bytes(c.bytes), c.text) << c.bytes;
}

TEST(PlanBuild, CountsCachesAndTheWorstCaseLength) {
    const PlanPtr five = prepare(R"({"segments": [{"num_samples": 100, "sum": [
        {"type": "tone", "background": true}, {"type": "pn", "background": true},
        {"type": "tone", "freq": 0.1}, {"type": "bpsk"}, {"type": "qpsk"}]},
        {"type": "noise", "num_samples": 10},
        {"type": "tone", "num_samples": 100, "off_samples": [10, 50], "repeats": 3},
        {"type": "tone", "num_samples": 100, "off_samples": [50, 10], "repeats": 3}]})");
    ASSERT_TRUE(five);
    // The five-source sum counts as 4, one fewer than its sources; two of those sources are
    // background. The noise-only segment counts none, and each single tone counts one.
    EXPECT_EQ(kettara_n_sources(five.get()), 4u + 0u + 1u + 1u);
    // Each ranged tone's worst case is (100 + 50) × 3 = 450, whichever order its range is given
    // in.
    EXPECT_EQ(kettara_len(five.get()), 100u + 10u + 450u + 450u);
}

// The caches and renders do not depend on how many threads built them.
TEST(PlanBuild, ThreadCountDoesNotChangeTheCaches) {
    const std::string scene = R"({"segments": [{"num_samples": 40000, "delay_samples": 10, "sum": [
        {"type": "tone", "freq": 0.01, "background": true},
        {"type": "bpsk", "level": -10, "background": true, "seed": 3},
        {"type": "qpsk", "background": true, "pulse": "rrc", "sps": 8, "seed": 4},
        {"type": "qpsk", "snr": 15, "sps": 4, "seed": 5},
        {"type": "chirp", "freq": -0.2, "f_end": 0.2, "level": -3},
        {"type": "tone", "freq": 0.1, "level": -6}]}]})";
    const PlanPtr one(kettara_prepare_threads(scene.c_str(), 1));
    const PlanPtr many(kettara_prepare_threads(scene.c_str(), 8));
    ASSERT_TRUE(one && many);
    // kettara_save_bytes gives the size of the buffer that kettara_save fills. The two saved plans
    // must agree byte for byte.
    std::vector<unsigned char> a(kettara_save_bytes(one.get())), b(kettara_save_bytes(many.get()));
    ASSERT_EQ(a.size(), b.size());
    kettara_save(one.get(), a.data());
    kettara_save(many.get(), b.data());
    EXPECT_EQ(a, b);
    // The plan built with eight threads still renders the composition.
    EXPECT_TRUE(identical(render(many.get(), ""), compose(scene)));
}

}  // namespace
