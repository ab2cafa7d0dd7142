// Label encoding: fixed cases, a literal reference (an ordered set of texts and a
// map lookup per cell) on random columns, and the same results on any number of
// threads, for single columns and for whole tables.
#include "velmora/core/columns.hpp"
#include "velmora/core/labels.hpp"

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "threads.hpp"
#include "velmora/core/status.hpp"

using namespace velmora::core;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NaN equals NaN here; works for plain vectors and matrix cells alike.
template <class A, class B>
bool same_codes(const A& a, const B& b) {
  // Sizes are compared first because the loop runs over a's size and would index past the end of a
  // shorter b.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  return true;
}

// The shape is compared as well as the cells: a 0 by 3 and a 5 by 0 matrix both hold no cells and
// would otherwise count as equal.
bool same_matrix(const DataMatrix& a, const DataMatrix& b) {
  return a.rows == b.rows && a.cols == b.cols && same_codes(a.cells, b.cells);
}

// The literal algorithm: distinct texts in ascending order, counter skipping the
// markers, then one lookup per cell.
LabelEncoded reference_encode(const std::vector<std::string>& texts) {
  LabelEncoded out;
  // The set drops duplicates and iterates in ascending order, so the code of a text is its rank
  // among the distinct texts that are not markers.
  const std::set<std::string> distinct(texts.begin(), texts.end());
  std::uint64_t counter = 0;
  for (const auto& t : distinct) {
    // The markers are spelled out rather than asked of is_missing_marker, which keeps this
    // reference independent of the code under test. A marker still gets an entry in the map, but
    // the counter stands still: "a", "nan", "z" give 0, no code, 1.
    if (t == "nan" || t == "NaN" || t == "<NA>") {
      out.labels[t] = std::nullopt;
    } else {
      out.labels[t] = counter++;
    }
  }
  for (const auto& t : texts) {
    // at() cannot throw here, since every text of the column went into the set and so into the
    // map.
    const auto& code = out.labels.at(t);
    out.codes.push_back(code ? static_cast<double>(*code) : kNaN);
  }
  return out;
}

const int kThreadCounts[] = {1, 2, 3, 5, 8};

// Texts drawn from a small pool, so that they repeat; the pool mixes markers,
// other spellings of them, the empty text, non-ASCII bytes, embedded zeros and
// texts sharing their first eight bytes.
std::vector<std::string> random_texts(std::mt19937_64& gen, std::size_t n, std::size_t pool_size) {
  // Texts with a zero byte need the constructor that takes a length; from a bare literal they
  // would end at the zero, and "a\0" would be just another "a".
  static const std::vector<std::string> fixed = {
      "nan", "NaN", "<NA>", "NAN", "None", "", "a", "A", "b", "10", "9", "\xff", "\xc3\xa9", "\xe2\x82\xac",
      std::string("a\0", 2), std::string("\0", 1), "abcdefgh", "abcdefghi", "abcdefgh\x01", "abcdefgg\xff",
      "abcdefghijklmnop", "abcdefghijklmnoq"};
  // The pool starts with all 22 fixed texts, so a pool_size of 22 or less adds nothing and still
  // draws from these 22; a size of 1 does not mean a column of one repeated text.
  std::vector<std::string> pool = fixed;
  std::uniform_int_distribution<int> len(0, 12), byte(0, 255), small(0, 3);
  while (pool.size() < pool_size) {
    std::string t;
    const int l = len(gen);
    // Mostly a few letters, sometimes arbitrary bytes.
    for (int i = 0; i < l; ++i) t.push_back(small(gen) == 0 ? static_cast<char>(byte(gen)) : static_cast<char>('a' + small(gen)));
    // Drawn texts may be empty or repeat one already in the pool, so pool_size does not promise
    // that many distinct texts.
    pool.push_back(t);
  }
  // Both bounds are inclusive, hence the minus one; the fixed texts keep the pool from being
  // empty, so the subtraction cannot wrap.
  std::uniform_int_distribution<std::size_t> pick(0, pool.size() - 1);
  std::vector<std::string> texts(n);
  for (auto& t : texts) t = pool[pick(gen)];
  return texts;
}

// The codes go through same_codes because a marker's code is NaN, which == would reject; the maps
// hold no NaN and compare directly.
void check_against_reference(const std::vector<std::string>& texts) {
  const LabelEncoded got = label_encode(texts);
  const LabelEncoded want = reference_encode(texts);
  CHECK(same_codes(got.codes, want.codes));
  CHECK(got.labels == want.labels);
}

}  // namespace

// The reference takes its order from std::set<std::string>, so the expected codes rest on these
// properties: bytes from 0x80 up sort after ASCII even where char is signed, and on a common
// prefix the shorter text comes first.
TEST("labels: std::string orders by unsigned bytes, a prefix first") {
  CHECK(std::string("\xff") > std::string("a"));
  CHECK(std::string_view("\x80") > std::string_view("\x7f"));
  CHECK(std::string("a") < std::string("a\xff"));
  CHECK(std::string("a") < std::string("a\0", 2));
}

TEST("labels: missing markers") {
  const struct {
    std::string text;
    bool marker;
  } cases[] = {{"nan", true},    {"NaN", true},  {"<NA>", true},  {"NAN", false},  {"Nan", false},
               {"nan ", false},  {" nan", false}, {"", false},     {"None", false}, {"<na>", false},
               {"NA", false},    {"nana", false}, {std::string("nan\0", 4), false}};
  // The last case is four bytes long, "nan" plus a zero byte: a comparison that stopped at the
  // zero would wrongly take it for a marker.
  for (const auto& c : cases) CHECK_EQ(is_missing_marker(c.text), c.marker);
}

TEST("labels: label_encode cases") {
  using Labels = std::map<std::string, std::optional<std::uint64_t>>;
  const struct {
    std::vector<std::string> texts;
    std::vector<double> codes;
    Labels labels;
  } cases[] = {
      // Numbers rendered before the column turned to text, then the texts.
      {{"2.5", "1", "x", "2.5", "None", "nan"},
       {1, 0, 3, 1, 2, kNaN},
       {{"1", 0}, {"2.5", 1}, {"None", 2}, {"nan", std::nullopt}, {"x", 3}}},
      {{}, {}, {}},
      {{"<NA>", "nan", "NaN", "nan"}, {kNaN, kNaN, kNaN, kNaN}, {{"<NA>", std::nullopt}, {"NaN", std::nullopt}, {"nan", std::nullopt}}},
      {{"b", "", "a", ""}, {2, 0, 1, 0}, {{"", 0}, {"a", 1}, {"b", 2}}},
      {{"b", "B", "9", "10"}, {3, 2, 1, 0}, {{"10", 0}, {"9", 1}, {"B", 2}, {"b", 3}}},
      {{"\xff", "a", "\xc3\xa9"}, {2, 0, 1}, {{"a", 0}, {"\xc3\xa9", 1}, {"\xff", 2}}},
      {{"ab", "a", "abc", "a"}, {1, 0, 2, 0}, {{"a", 0}, {"ab", 1}, {"abc", 2}}},
      {{std::string("a\0", 2), "a"}, {1, 0}, {{"a", 0}, {std::string("a\0", 2), 1}}},
      // Texts equal in their first eight bytes are told apart by the rest.
      {{"abcdefghB", "abcdefgh", "abcdefghA", "abcdefgg\xff"},
       {3, 1, 2, 0},
       {{"abcdefgg\xff", 0}, {"abcdefgh", 1}, {"abcdefghA", 2}, {"abcdefghB", 3}}},
      // Markers take no code and do not use up a counter value.
      {{"z", "nan", "NaN", "a", "NAN"},
       {2, kNaN, kNaN, 1, 0},
       {{"NAN", 0}, {"NaN", std::nullopt}, {"a", 1}, {"nan", std::nullopt}, {"z", 2}}},
  };
  for (const auto& c : cases) {
    const LabelEncoded got = label_encode(c.texts);
    CHECK(same_codes(got.codes, c.codes));
    CHECK(got.labels == c.labels);
    // This also ties the reference to the answers written out above, so that the random tests
    // below do not lean on an unchecked algorithm.
    check_against_reference(c.texts);
  }
}

TEST("labels: label_encode equals the literal reference on random columns") {
  std::mt19937_64 gen(7);
  for (int round = 0; round < 300; ++round) {
    // n may be 0, so empty columns are among the rounds.
    const std::size_t n = gen() % 200;
    const std::size_t pool = 1 + gen() % 60;
    check_against_reference(random_texts(gen, n, pool));
  }
}

TEST("labels: large columns give the reference result on any number of threads") {
  std::mt19937_64 gen(11);
  const struct {
    std::size_t rows;
    std::size_t pool;
  } sizes[] = {{40000, 30}, {70001, 5000}, {100000, 100000}, {50000, 1}};
  for (const auto& s : sizes) {
    const auto texts = random_texts(gen, s.rows, s.pool);
    // The reference does not depend on the thread count, so it is computed once per column and
    // every count is held to the same result.
    const LabelEncoded want = reference_encode(texts);
    for (int threads : kThreadCounts) {
      Threads scope(threads);
      const LabelEncoded got = label_encode(texts);
      CHECK(same_codes(got.codes, want.codes));
      CHECK(got.labels == want.labels);
    }
  }
}

TEST("labels: assemble_columns fills the matrix and the maps") {
  std::vector<ColumnCells> columns(4);
  columns[0].numbers = {1.5, kNaN, -2};
  columns[1].is_text = true;
  columns[1].texts = {"b", "nan", "a"};
  columns[2].numbers = {0, 0, 7};
  columns[3].is_text = true;
  columns[3].texts = {"<NA>", "<NA>", "<NA>"};
  // The cells are laid out row by row: column 1, "b", "nan", "a", becomes 1, NaN, 0 and lands at
  // places 1, 5 and 9 of the 12 cells.
  auto [matrix, info] = assemble_columns(3, columns);

  DataMatrix want(3, 4);
  want.cells = {1.5, 1, 0, kNaN, kNaN, kNaN, 0, kNaN, -2, 0, 7, kNaN};
  CHECK(same_matrix(matrix, want));
  // The call empties the vector it is given, so a caller that needs the cells again must keep a
  // copy.
  CHECK(columns.empty());

  EncodingInfo expected;
  expected.object_columns = {1, 3};
  expected.label_to_code[1] = {{"a", 0}, {"b", 1}, {"nan", std::nullopt}};
  expected.label_to_code[3] = {{"<NA>", std::nullopt}};
  expected.code_to_label[1] = {{0, "a"}, {1, "b"}};
  // A text column of nothing but markers still has an entry, with an empty map; without this line
  // the key 3 would be absent and the comparison would fail.
  expected.code_to_label[3] = {};
  CHECK(info == expected);
}

TEST("labels: assemble_columns with no rows or no columns") {
  const struct {
    std::size_t rows;
    std::size_t cols;
  } shapes[] = {{0, 0}, {0, 3}, {5, 0}};
  for (const auto& s : shapes) {
    std::vector<ColumnCells> columns(s.cols);
    for (auto& c : columns) c.numbers.assign(s.rows, 1.0);
    auto [matrix, info] = assemble_columns(s.rows, columns);
    CHECK_EQ(matrix.rows, s.rows);
    CHECK_EQ(matrix.cols, s.cols);
    // With a zero in either dimension there are no cells, yet the matrix must keep both numbers of
    // its shape.
    CHECK_EQ(matrix.cells.size(), std::size_t{0});
    CHECK(info == EncodingInfo{});
  }
}

TEST("labels: assemble_columns refuses a column of the wrong length") {
  std::vector<ColumnCells> numeric(1);
  numeric[0].numbers = {1, 2};
  CHECK_FAULT(assemble_columns(3, numeric), "assemble_columns: column 0");
  // Column 0 has the right length here, so the fault must name column 1, whose length counts in
  // texts and not in numbers.
  std::vector<ColumnCells> text(2);
  text[0].numbers = {1, 2};
  text[1].is_text = true;
  text[1].texts = {"a"};
  CHECK_FAULT(assemble_columns(2, text), "assemble_columns: column 1");
}

TEST("labels: assemble_columns matches the reference on any number of threads") {
  std::mt19937_64 gen(3);
  // Tables with fewer and with more text columns than threads, short and long.
  const struct {
    std::size_t rows;
    std::size_t cols;
    int text_every;  // column j is text when j % text_every == 0
  } shapes[] = {{1, 9, 2}, {300, 12, 3}, {300, 7, 1}, {45000, 3, 2}, {40000, 6, 1}, {2000, 40, 4}};
  for (const auto& s : shapes) {
    std::vector<ColumnCells> source(s.cols);
    DataMatrix want(s.rows, s.cols);
    EncodingInfo want_info;
    for (std::size_t j = 0; j < s.cols; ++j) {
      ColumnCells& c = source[j];
      // Column 0 is text in every shape, as 0 is divisible by any step; 9 columns with a step of 2
      // give the five text columns 0, 2, 4, 6 and 8.
      if (j % static_cast<std::size_t>(s.text_every) == 0) {
        c.is_text = true;
        c.texts = random_texts(gen, s.rows, 1 + gen() % 300);
        const LabelEncoded ref = reference_encode(c.texts);
        for (std::size_t i = 0; i < s.rows; ++i) want.at(i, j) = ref.codes[i];
        want_info.object_columns.push_back(j);
        want_info.label_to_code[j] = ref.labels;
        // Taking the reference creates the entry even if no text gets a code, which can happen in
        // the table of one row when the drawn text is a marker.
        auto& inverse = want_info.code_to_label[j];
        for (const auto& [text, code] : ref.labels)
          if (code) inverse[*code] = text;
      } else {
        std::normal_distribution<double> normal;
        // Row 0 is NaN too, so in the table of one row the numeric columns hold nothing else.
        for (std::size_t i = 0; i < s.rows; ++i) c.numbers.push_back(i % 17 == 0 ? kNaN : normal(gen));
        for (std::size_t i = 0; i < s.rows; ++i) want.at(i, j) = c.numbers[i];
      }
    }
    for (int threads : kThreadCounts) {
      Threads scope(threads);
      // Each thread count needs a fresh copy, because assemble_columns leaves its argument empty.
      std::vector<ColumnCells> columns = source;
      const auto [matrix, info] = assemble_columns(s.rows, columns);
      CHECK(same_matrix(matrix, want));
      CHECK(info == want_info);
    }
  }
}
