#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lua_library.hpp"
#include "odd_bytes.hpp"
#include "run.hpp"

namespace {

const built::Host &TINTPROBE = registeredHost("tintprobe");
const std::string PATH = scriptPath(TINTPROBE);
const std::string NOT_A_TABLE = "'background' is not a table\n";
const std::string INVALID = "invalid component in background color";

// 255 times the value, truncated toward zero, or INT_MIN outside int;
// worked out in integers on the double's significand and exponent.
int exactScaled(double value) {
  if (!std::isfinite(value))
    return INT_MIN;
  int exponent = 0;
  const double fraction = std::frexp(std::fabs(value), &exponent);
  // |value| is significand / 2^shift, with significand below 2^53.
  const auto significand = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  const int shift = 53 - exponent;
  if (shift <= 0) // |value| is 2^52 or more
    return INT_MIN;
  const std::uint64_t product = 255 * significand; // below 2^61
  const auto magnitude =
      static_cast<std::int64_t>(shift < 64 ? product >> shift : 0);
  const std::int64_t truncated = value < 0 ? -magnitude : magnitude;
  if (truncated < INT_MIN || truncated > INT_MAX)
    return INT_MIN;
  return static_cast<int>(truncated);
}

std::string printed(int red, int green, int blue) {
  return "red is " + std::to_string(red) + "\ngreen is " +
         std::to_string(green) + "\nblue is " + std::to_string(blue);
}

RunResult success(int red, int green, int blue) {
  return {printed(red, green, blue), "", 0};
}

// A script setting the three components to these Lua expressions.
std::string background(const std::string &r, const std::string &g,
                       const std::string &b) {
  return "background = {r = " + r + ", g = " + g + ", b = " + b + "}\n";
}

// The Lua source for exactly this double.
std::string literal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

RunResult runWith(const std::string &script) {
  return runHost(TINTPROBE.path, {.files = {{PATH, script}}});
}

std::vector<ScriptCase> cases() {
  return {
      {"MainPath", background("1", "0.5", "0"), success(255, 127, 0)},
      {"NumericString", background("'0.2'", "' 0x1 '", "0"),
       success(51, 255, 0)},
      {"NoClamping", background("1.5", "-0.5", "2"), success(382, -127, 510)},
      {"ExactProductTruncated", background("0.6", "1/3", "-0.6"),
       success(152, 84, -152)},
      {"OutsideInt", background("1e10", "-1e10", "8421505"),
       success(INT_MIN, INT_MIN, INT_MIN)},
      {"NotANumberAndInfinities", background("0/0", "1/0", "-1/0"),
       success(INT_MIN, INT_MIN, INT_MIN)},
      {"OtherFieldsIgnored",
       "background = {r = 0, g = 0, b = 0, a = 'x', [1] = {}}\n",
       success(0, 0, 0)},
      {"IndexSuppliesComponent",
       "background = setmetatable({r = 1, g = 0}, {__index = {b = 0.5}})\n",
       success(255, 0, 127)},
      {"MissingScript", std::nullopt,
       configFailure("cannot open " + PATH + ": " + std::strerror(ENOENT))},
      {"ScriptFails", "background = {}\nerror('no colours today')\n",
       configFailure(PATH + ":2: no colours today")},
      {"BackgroundMissing", "", fatal(NOT_A_TABLE)},
      {"BackgroundString", "background = '#336699'\n", fatal(NOT_A_TABLE)},
      {"BackgroundUserdata", "background = io.stdout\n", fatal(NOT_A_TABLE)},
      {"ComponentMissing", "background = {g = 0, b = 0}\n", fatal(INVALID)},
      {"ComponentBoolean", background("0", "true", "0"), fatal(INVALID)},
      {"ComponentTable", background("0", "0", "{}"), fatal(INVALID)},
      {"ComponentNotNumeric", background("'red'", "0", "0"), fatal(INVALID)},
      {"ReadInOrderUntilTheFirstFailure",
       "background = setmetatable({}, {__index = function(_, key)\n"
       "  io.write(key, ' ')\n"
       "  if key ~= 'g' then return 0 end\n"
       "end})\n",
       fatal(INVALID, "r g ")},
      {"LastComponentFailsAfterTheOthersWereRead",
       "background = setmetatable({}, {__index = function(_, key)\n"
       "  io.write(key, ' ')\n"
       "  if key ~= 'b' then return 0 end\n"
       "end})\n",
       fatal(INVALID, "r g b ")},
      {"IndexRaises",
       "background = setmetatable({}, {__index = function(_, key)\n"
       "  error('no ' .. key .. ' here')\n"
       "end})\n",
       fatal(PATH + ":2: no r here")},
  };
}

class TintprobeTest : public ScriptDirTest<ScriptCase> {};

TEST_P(TintprobeTest, OutputErrorAndStatus) {
  EXPECT_EQ(runScriptCase(TINTPROBE, GetParam()), GetParam().expected);
}

// The fuzzing trusts the twin to do what the host does.
TEST_P(TintprobeTest, TwinAgrees) {
  EXPECT_EQ(runTwinCase(TINTPROBE, GetParam()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Scripts, TintprobeTest, testing::ValuesIn(cases()),
                         [](const auto &test) { return test.param.name; });

class TintprobeNumeralTest : public ScriptDirTest<OddString> {};

// A component given as a string with a zero byte or a byte from 0x80 up is
// the number that the library reads in it, if any: Lua 5.1 and LuaJIT read
// such strings differently.
TEST_P(TintprobeNumeralTest, ComponentReadAsTheLibraryReadsIt) {
  const OddString &numeral = GetParam();
  const std::optional<double> number = libraryNumber(numeral.bytes);
  const RunResult expected =
      number ? success(0, exactScaled(*number), 0) : fatal(INVALID);
  const ScriptCase given = {
      "", background("0", luaLiteral(numeral.bytes), "0"), {}};
  EXPECT_EQ(runScriptCase(TINTPROBE, given), expected);
  // The fuzzing trusts the twin to do the same.
  EXPECT_EQ(runTwinCase(TINTPROBE, given), expected);
}

INSTANTIATE_TEST_SUITE_P(Components, TintprobeNumeralTest,
                         testing::ValuesIn(oddNumerals("0.6")),
                         [](const auto &test) { return test.param.name; });

TEST(Tintprobe, ExactComputationAgreesWithKnownProducts) {
  EXPECT_EQ(exactScaled(0.6), 152);
  EXPECT_EQ(exactScaled(1.0 / 3), 84);
  EXPECT_EQ(exactScaled(-0.5), -127);
  EXPECT_EQ(exactScaled(2147483647.0 / 255), INT_MAX);
  EXPECT_EQ(exactScaled(1e10), INT_MIN);
}

// Each k/255 as Lua computes it, the nearest double, three to a run.
TEST(Tintprobe, FractionsOf255GiveTheTruncatedExactProduct) {
  if (const auto reason = withoutScriptDir())
    GTEST_SKIP() << *reason;
  const auto fraction = [](int k) { return std::to_string(k) + "/255"; };
  const auto scaled = [](int k) { return exactScaled(k / 255.0); };
  for (int k = 0; k <= 255; k += 3) {
    const int g = std::min(k + 1, 255);
    const int b = std::min(k + 2, 255);
    EXPECT_EQ(runWith(background(fraction(k), fraction(g), fraction(b))),
              success(scaled(k), scaled(g), scaled(b)))
        << "k = " << k;
  }
  int oneLess = 0;
  for (int k = 0; k <= 255; k++)
    oneLess += scaled(k) == k - 1 ? 1 : 0;
  EXPECT_EQ(oneLess, 143);
}

// Runs tintprobe on the values, three to a run, each of which it must
// scale to exactScaled.
void expectExactlyScaled(const std::vector<double> &values) {
  for (std::size_t i = 0; i + 2 < values.size(); i += 3) {
    const double r = values[i];
    const double g = values[i + 1];
    const double b = values[i + 2];
    EXPECT_EQ(runWith(background(literal(r), literal(g), literal(b))),
              success(exactScaled(r), exactScaled(g), exactScaled(b)))
        << literal(r) << ", " << literal(g) << ", " << literal(b);
  }
}

// A double of random bits in its significand, of either sign and of a
// magnitude between 2^-60 and 2^30.
double randomValue(std::mt19937_64 &random) {
  const double unit = std::uniform_real_distribution<double>(0.5, 1)(random);
  const int exponent = std::uniform_int_distribution<int>(-60, 30)(random);
  const double magnitude = std::ldexp(unit, exponent);
  return random() % 2 == 0 ? magnitude : -magnitude;
}

// Beside the fractions k/255: the doubles next to some of them, and random
// values of many magnitudes, three to a run.
TEST(Tintprobe, ABroadSampleGivesTheTruncatedExactProduct) {
  if (const auto reason = withoutScriptDir())
    GTEST_SKIP() << *reason;
  std::vector<double> values;
  for (int k = 1; k < 255; k += 17) {
    values.push_back(std::nextafter(k / 255.0, 0.0));
    values.push_back(std::nextafter(k / 255.0, 1.0));
  }
  std::mt19937_64 random(51);
  while (values.size() < 120)
    values.push_back(randomValue(random));
  expectExactlyScaled(values);
}

// Where the double product rounds to a bound of int but the exact one lies
// on the other side of it, or the other way round.
TEST(Tintprobe, ProductsAtTheEdgesOfInt) {
  if (const auto reason = withoutScriptDir())
    GTEST_SKIP() << *reason;
  std::vector<double> components;
  for (const double bound : {2147483648.0, -2147483648.0, -2147483649.0}) {
    double near = bound / 255;
    for (int step = 0; step < 3; step++)
      near = std::nextafter(near, 0.0);
    for (int step = 0; step < 6; step++) {
      components.push_back(near);
      near = std::nextafter(near, bound);
    }
  }
  expectExactlyScaled(components);
}

TEST(Tintprobe, WriteErrorIsNotSuccess) {
  if (const auto reason = withoutScriptDir())
    GTEST_SKIP() << *reason;
  if (!hasFullDevice())
    GTEST_SKIP() << NO_FULL_DEVICE;
  const RunResult run =
      runHost(TINTPROBE.path, {.files = {{PATH, background("0", "0", "0")}},
                               .out = fullDevice()});
  EXPECT_EQ(run.err, fullOutputLine("tintprobe", printed(0, 0, 0)));
  EXPECT_EQ(run.status, 1);
}

} // namespace
