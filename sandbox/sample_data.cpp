/*
 * Builds an in-memory sample organisation whose dates all sit relative to a given today.
 * MakeSampleWorld fills the master lists from fixed tables and turns kUsers and kProjects into
 * users and projects whose ids are their 1-based positions. It then derives project memberships
 * from kPlan, adds department assignments and finally calls GenerateWork. GenerateWork walks every
 * weekday of the last thirteen months for each user, splits the day's minutes across the user's
 * running projects by plan share and draws a level-3 process per stint. It records work up to
 * today and turns the planned minutes into monthly budgets, using one seeded generator so the same
 * today gives the same output.
 */
#include "sandbox/sample_data.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

namespace kmcp::sandbox {
namespace {

using std::int64_t;

// A small deterministic generator (splitmix64): the same "today" gives the
// same data on every start.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  // Advances the state by a fixed step and scrambles it; unsigned arithmetic wraps modulo 2^64.
  // The output depends only on the seed and the number of earlier calls, so adding, removing or
  // reordering any draw in GenerateWork changes every value drawn after it.
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // In [0, n).
  int Below(int n) { return static_cast<int>(Next() % static_cast<std::uint64_t>(n)); }
  // Keeps the top 53 bits and divides by 2^53, giving a value in [0, 1) that a double holds
  // exactly; 1 itself never comes out.
  double Unit() { return static_cast<double>(Next() >> 11) / static_cast<double>(1ULL << 53); }

 private:
  std::uint64_t state_;
};

// Each row becomes the user whose id is its 1-based position in kUsers, and kPlan, the
// hand-written member entries and the project owners refer to those ids, so reordering rows
// reassigns people. Department, title and contract are ids in the masters built by
// MakeSampleWorld; customer 0 means the person comes from no partner.
struct UserRow {
  std::string_view family, first, familyRomaji, firstRomaji;
  int64_t department, title, contract, customer;
  // Start: a fixed date, or (when empty) `startOffset` months from this month.
  std::string_view startDate;
  // Read only when startDate is empty: -6 gives the first day of the month six months before
  // today's month.
  int startOffset;
  // End: none when endOffset is 0, else the end of that month (negative: past).
  int endOffset;
};

// Contract kinds 1 正社員 2 契約社員 3 派遣社員 4 業務委託; titles 1 部長 2 課長
// 3 主任 4 一般; customer 8 is the agency/partner company.
constexpr UserRow kUsers[] = {
    {"佐藤", "美咲", "sato", "misaki", 5, 3, 1, 0, "2018-04-01", 0, 0},
    {"鈴木", "大翔", "suzuki", "hiroto", 5, 4, 1, 0, "2021-04-01", 0, 0},
    {"高橋", "陽菜", "takahashi", "hina", 7, 4, 1, 0, "2020-10-01", 0, 0},
    {"田中", "蓮", "tanaka", "ren", 5, 4, 2, 0, "2023-01-16", 0, 0},
    {"伊藤", "結衣", "ito", "yui", 3, 3, 1, 0, "2017-04-01", 0, 0},
    {"渡辺", "悠真", "watanabe", "yuma", 6, 4, 1, 0, "2022-04-01", 0, 0},
    {"山本", "さくら", "yamamoto", "sakura", 8, 4, 1, 0, "2016-04-01", 0, 0},
    {"中村", "湊", "nakamura", "minato", 5, 2, 1, 0, "2012-04-01", 0, 0},
    {"小林", "葵", "kobayashi", "aoi", 5, 4, 3, 8, "", -6, 0},
    {"加藤", "大和", "kato", "yamato", 6, 3, 1, 0, "2015-10-01", 0, 0},
    {"吉田", "凛", "yoshida", "rin", 7, 4, 4, 8, "2024-07-01", 0, 0},
    {"山田", "太郎", "yamada", "taro", 1, 1, 1, 0, "2005-04-01", 0, 0},
    {"佐々木", "芽依", "sasaki", "mei", 5, 4, 1, 0, "", -8, 0},
    {"山口", "颯太", "yamaguchi", "sota", 5, 4, 1, 0, "2019-04-01", 0, -2},
    {"松本", "美羽", "matsumoto", "miu", 2, 2, 1, 0, "2011-04-01", 0, 0},
    {"井上", "陸", "inoue", "riku", 6, 4, 3, 8, "2024-02-01", 0, 0},
    {"木村", "杏", "kimura", "an", 8, 3, 1, 0, "2014-04-01", 0, 0},
    {"林", "健太", "hayashi", "kenta", 4, 1, 1, 0, "2008-04-01", 0, 0},
    {"斎藤", "彩花", "saito", "ayaka", 5, 4, 1, 0, "2020-04-01", 0, 0},
    {"清水", "翔", "shimizu", "sho", 6, 2, 1, 0, "2010-04-01", 0, 0},
    {"山崎", "真央", "yamazaki", "mao", 7, 2, 1, 0, "2013-04-01", 0, 0},
    {"森", "拓海", "mori", "takumi", 5, 4, 4, 8, "2023-09-01", 0, 0},
    {"池田", "花", "ikeda", "hana", 3, 4, 1, 0, "2022-10-01", 0, 0},
    {"橋本", "隼人", "hashimoto", "hayato", 5, 3, 1, 0, "2016-04-01", 0, 0},
    {"阿部", "七海", "abe", "nanami", 7, 4, 2, 0, "2021-06-01", 0, -5},
    {"石川", "直樹", "ishikawa", "naoki", 6, 3, 1, 0, "2014-04-01", 0, 0},
    {"山下", "優奈", "yamashita", "yuna", 1, 4, 1, 0, "2021-04-01", 0, 0},
    {"中島", "健一", "nakajima", "kenichi", 2, 1, 1, 0, "2003-04-01", 0, 0},
    {"前田", "愛", "maeda", "ai", 1, 2, 1, 0, "2011-04-01", 0, 0},
    {"藤田", "誠", "fujita", "makoto", 5, 3, 1, 0, "2015-04-01", 0, 0},
    {"小川", "由美", "ogawa", "yumi", 8, 1, 1, 0, "2006-04-01", 0, 0},
    {"後藤", "亮", "goto", "ryo", 5, 4, 2, 0, "2023-04-01", 0, 0},
    {"岡田", "千尋", "okada", "chihiro", 3, 4, 1, 0, "2019-10-01", 0, 0},
    {"長谷川", "翼", "hasegawa", "tsubasa", 1, 3, 1, 0, "2017-04-01", 0, 0},
    {"村上", "玲奈", "murakami", "rena", 6, 4, 1, 0, "", -1, 0},
    {"佐藤", "健", "sato", "ken", 3, 2, 1, 0, "2009-04-01", 0, 0},
};

// As with kUsers, each row's 1-based position becomes the project id used by kPlan, FieldsOf,
// kInternalProject and the hand-written member and department entries. An empty endOffset leaves
// the project open; -1 ends it on the last day of the previous month.
struct ProjectRow {
  std::string_view code, name, notes;
  int64_t owner, customer, business, department, type, processGroup;
  int startOffset;       // months from this month
  std::optional<int> endOffset;
  bool active;
};

// A customer of kNone makes MakeSampleWorld leave customerId unset instead of storing 0.
constexpr int64_t kNone = 0;

// The ninth row is the internal project that kInternalProject names. The last row ends fifteen
// months back, before the thirteen months GenerateWork fills, so it gets no work or budgets.
const ProjectRow kProjects[] = {
    {"PRJ-101", "基幹システム刷新", "販売・在庫・会計の基幹システムをクラウドへ移行する。", 18, 1, 3, 5, 2, 1, -14, 9,
     true},
    {"PRJ-102", "みなと銀行 スマホアプリ開発", "個人向けバンキングアプリの新規開発（iOS / Android）。", 8, 2, 2, 5, 1,
     1, -8, 4, true},
    {"PRJ-103", "ひかり製作所 生産管理システム保守", "生産管理システムの保守・運用。月次で稼働報告。", 26, 3, 4, 6, 0,
     2, -30, std::nullopt, true},
    {"PRJ-104", "青葉HD DX推進コンサルティング", "グループ各社の業務プロセス可視化と DX ロードマップ策定。", 29, 4, 5,
     1, 0, 3, -10, -1, true},
    {"PRJ-105", "ECサイトリニューアル", "EC サイトのデザイン刷新とスマホ対応。", 21, 5, 2, 7, 2, 1, -5, 3, true},
    {"PRJ-106", "物流倉庫 IoT 可視化 PoC", "倉庫内センサーデータの収集と可視化の検証。", 20, 6, 3, 6, 1, 1, -3, 2,
     true},
    {"PRJ-107", "勤怠連携 API 基盤開発", "自社サービス向けの勤怠データ連携 API 基盤。", 30, kNone, 6, 5, 1, 1, -18,
     std::nullopt, true},
    {"PRJ-108", "North Star 業務分析支援", "North Star Consulting 様の業務分析と改善提案。", 34, 7, 5, 1, 0, 3, -2, 6,
     true},
    {"INT-001", "社内業務（管理・会議）", "社内会議・管理業務の工数を記録するプロジェクト。", 31, kNone, 7, 8, 0, 3, -40,
     std::nullopt, true},
    {"PRJ-090", "旧 基幹システム保守", "2 世代前の基幹システムの保守（終了）。", 26, 1, 4, 6, 0, 2, -60, -15, false},
};

// A role chooses both the process mix a stint is drawn from and the default access its plan row
// grants.
enum class Role { kPm, kDev, kDesign, kInfra, kConsult, kSales, kAdmin };

// Shares are weights: GenerateWork divides each by the sum over the user's tasks whose projects
// run that day, so a user's rows need not add up to exactly 1.
struct PlanRow {
  int64_t user, project;
  Role role;
  double share;
};

// Who works on what, with the share of their working time.
constexpr PlanRow kPlan[] = {
    {1, 1, Role::kDev, .7},      {1, 7, Role::kDev, .3},       {2, 1, Role::kDev, .5},
    {2, 2, Role::kDev, .5},      {3, 5, Role::kDesign, .7},    {3, 2, Role::kDesign, .3},
    {4, 1, Role::kDev, 1},       {5, 1, Role::kSales, .3},     {5, 2, Role::kSales, .3},
    {5, 5, Role::kSales, .4},    {6, 3, Role::kInfra, .6},     {6, 6, Role::kInfra, .4},
    {7, 9, Role::kAdmin, 1},     {8, 2, Role::kPm, .6},        {8, 1, Role::kPm, .2},
    {8, 7, Role::kPm, .2},       {9, 2, Role::kDev, 1},        {10, 3, Role::kInfra, .7},
    {10, 1, Role::kInfra, .3},   {11, 5, Role::kDesign, 1},    {12, 4, Role::kConsult, .4},
    {12, 8, Role::kConsult, .2}, {12, 9, Role::kAdmin, .4},    {13, 7, Role::kDev, 1},
    {14, 1, Role::kDev, .5},     {14, 2, Role::kDev, .5},      {15, 9, Role::kSales, .5},
    {15, 8, Role::kSales, .5},   {16, 3, Role::kInfra, 1},     {17, 9, Role::kAdmin, 1},
    {18, 1, Role::kPm, .5},      {18, 7, Role::kPm, .2},       {18, 9, Role::kAdmin, .3},
    {19, 2, Role::kDev, .6},     {19, 5, Role::kDev, .4},      {20, 6, Role::kPm, .6},
    {20, 3, Role::kPm, .4},      {21, 5, Role::kPm, .7},       {21, 2, Role::kDesign, .3},
    {22, 7, Role::kDev, 1},      {23, 5, Role::kSales, .5},    {23, 6, Role::kSales, .5},
    {24, 1, Role::kDev, .6},     {24, 6, Role::kDev, .4},      {25, 5, Role::kDesign, 1},
    {26, 3, Role::kPm, .7},      {26, 1, Role::kInfra, .3},    {27, 4, Role::kConsult, .6},
    {27, 8, Role::kConsult, .4}, {28, 9, Role::kAdmin, .6},    {28, 1, Role::kSales, .2},
    {28, 4, Role::kSales, .2},   {29, 4, Role::kPm, .7},       {29, 8, Role::kConsult, .3},
    {30, 7, Role::kPm, .6},      {30, 1, Role::kDev, .4},      {31, 9, Role::kAdmin, 1},
    {32, 2, Role::kDev, .5},     {32, 7, Role::kDev, .5},      {33, 1, Role::kSales, .5},
    {33, 3, Role::kSales, .5},   {34, 8, Role::kPm, .7},       {34, 4, Role::kConsult, .3},
    {35, 6, Role::kInfra, 1},    {36, 1, Role::kSales, .4},    {36, 2, Role::kSales, .3},
    {36, 9, Role::kSales, .3},
};

// The internal project's meeting time, recorded by everyone not already on it.
constexpr int64_t kInternalProject = 9;
// Used like any plan share: for a user whose rows add up to 1 on a day when all their projects
// run, the meeting task gets 0.06 / 1.06 of the day, e.g. 30 of 510 minutes after rounding to 15.
constexpr double kMeetingShare = 0.06;

// A level-3 process and its relative chance of being drawn.
struct Weighted {
  int64_t process;
  int weight;
};

// Returns level-3 process ids with weights; GenerateWork draws one with probability weight divided
// by the sum of weights, so for kPm process 316 comes up 4 times in 10.
std::vector<Weighted> ProcessMix(Role role) {
  switch (role) {
    case Role::kPm:
      return {{316, 4}, {317, 3}, {303, 2}, {311, 1}};
    case Role::kDev:
      return {{306, 2}, {304, 1}, {305, 1}, {307, 2}, {308, 4}, {309, 1}, {310, 2}, {311, 2}, {312, 1}};
    case Role::kDesign:
      return {{304, 4}, {307, 3}, {317, 1}};
    case Role::kInfra:
      return {{305, 1}, {313, 2}, {314, 4}, {315, 2}};
    case Role::kConsult:
      return {{301, 3}, {302, 3}, {303, 3}, {317, 2}};
    case Role::kSales:
      return {{301, 2}, {317, 2}};
    case Role::kAdmin:
      return {{318, 3}, {316, 1}};
  }
  // Reached only for a value outside the enumerators listed above.
  return {};
}

// Fields in order: timesheetInput, settingsAccess, profitAccess, workAccess. MakeSampleWorld
// replaces this with full access when the plan row's user owns the project.
Access AccessFor(Role role) {
  switch (role) {
    case Role::kPm:
    case Role::kAdmin:
      return {true, 2, 2, 2};
    case Role::kSales:
      return {true, 1, 2, 1};
    case Role::kConsult:
      return {true, 0, 1, 1};
    default:
      return {true, 0, 0, 1};
  }
}

// A tree by parentId, with order equal to id; the last entry is an inactive child of department 4.
// Its five roots (1, 2, 4, 7, 8) are the departments AddDepartmentAssignments opens the internal
// project to.
std::vector<TreeItem> Departments() {
  return {
      {1, "D10", "経営企画部", 0, 1, true},    {2, "D20", "営業部", 0, 2, true},
      {3, "D21", "第一営業課", 2, 3, true},    {4, "D30", "開発本部", 0, 4, true},
      {5, "D31", "システム開発部", 4, 5, true}, {6, "D32", "インフラ技術部", 4, 6, true},
      {7, "D40", "デザイン部", 0, 7, true},    {8, "D50", "管理部", 0, 8, true},
      {9, "D33", "旧 品質保証部", 4, 9, false},
  };
}

// The ids kProjects refers to as businesses; 2 and 3 sit under 1, the rest are roots.
std::vector<TreeItem> Businesses() {
  return {
      {1, "B100", "受託開発", 0, 1, true},        {2, "B110", "Webシステム開発", 1, 2, true},
      {3, "B120", "業務システム開発", 1, 3, true}, {4, "B200", "保守・運用", 0, 4, true},
      {5, "B300", "コンサルティング", 0, 5, true}, {6, "B400", "自社サービス", 0, 6, true},
      {7, "B900", "社内業務", 0, 7, true},
  };
}

// Customer 8 is the partner the non-employee rows of kUsers point to; customer 9 is inactive and
// no project uses it.
std::vector<NamedItem> Customers() {
  return {
      {1, "C001", "株式会社さくら商事", true},
      {2, "C002", "みなと銀行株式会社", true},
      {3, "C003", "株式会社ひかり製作所", true},
      {4, "C004", "青葉ホールディングス株式会社", true},
      {5, "C005", "合同会社ミライデザイン", true},
      {6, "C006", "株式会社東和ロジスティクス", true},
      {7, "C007", "North Star Consulting株式会社", true},
      {8, "C008", "株式会社ライトパートナーズ", true},
      {9, "C009", "株式会社あおい電機（取引終了）", false},
  };
}

// Three levels whose ids are grouped by hundreds: 1xx level 1, 2xx level 2, 3xx level 3, each
// pointing at its parent. ProcessMix draws from the 3xx ids and GenerateWork maps them up two
// levels for budgets, so these links must stay consistent.
std::vector<Process> Processes() {
  return {
      {101, "P10", "要件定義", 0, 1},        {102, "P20", "設計", 0, 1},
      {103, "P30", "開発", 0, 1},            {104, "P40", "テスト", 0, 1},
      {105, "P50", "運用・保守", 0, 1},      {106, "P90", "管理・その他", 0, 1},
      {201, "P11", "ヒアリング", 101, 2},    {202, "P12", "要件整理", 101, 2},
      {203, "P21", "基本設計", 102, 2},      {204, "P22", "詳細設計", 102, 2},
      {205, "P31", "実装", 103, 2},          {206, "P32", "コードレビュー", 103, 2},
      {207, "P41", "単体テスト", 104, 2},    {208, "P42", "結合テスト", 104, 2},
      {209, "P51", "障害対応", 105, 2},      {210, "P52", "定常運用", 105, 2},
      {211, "P91", "プロジェクト管理", 106, 2}, {212, "P92", "会議", 106, 2},
      {301, "P111", "現行業務ヒアリング", 201, 3}, {302, "P112", "課題整理", 201, 3},
      {303, "P121", "要件定義書作成", 202, 3}, {304, "P211", "画面設計", 203, 3},
      {305, "P212", "DB 設計", 203, 3},       {306, "P221", "詳細設計書作成", 204, 3},
      {307, "P311", "フロントエンド実装", 205, 3}, {308, "P312", "バックエンド実装", 205, 3},
      {309, "P321", "レビュー対応", 206, 3},  {310, "P411", "単体テスト実施", 207, 3},
      {311, "P421", "結合テスト実施", 208, 3}, {312, "P422", "不具合修正", 208, 3},
      {313, "P511", "障害調査・復旧", 209, 3}, {314, "P521", "定常監視", 210, 3},
      {315, "P522", "問い合わせ対応", 210, 3}, {316, "P911", "進捗管理", 211, 3},
      {317, "P921", "定例会議", 212, 3},      {318, "P922", "社内会議", 212, 3},
  };
}

// Select and checkbox fields list their allowed items, and FieldsOf gives projects values taken
// from those items. Field 1 is required, and FieldsOf sets it for each of projects 1 to 10.
std::vector<FieldMaster> FieldMasters() {
  return {
      {1, "契約形態", "select", std::nullopt, "single", {"請負", "準委任", "ラボ型", "社内"}, true, 1},
      {2, "受注金額（千円）", "text", "number", std::nullopt, {}, false, 2},
      {3, "案件ランク", "select", std::nullopt, "single", {"S", "A", "B", "C"}, false, 3},
      {4,
       "使用技術",
       "checkbox",
       std::nullopt,
       "multiple",
       {"Java", "Go", "TypeScript", "React", "Swift", "Kotlin", "AWS", "Azure", "PostgreSQL"},
       false,
       4},
      {5, "備考（社内向け）", "textarea", std::nullopt, std::nullopt, {}, false, 5},
  };
}

// Values per field master id for the project with this id; the checkbox field may hold several
// items, the others one. Ids outside 1 to 10 get no fields.
std::map<int64_t, std::vector<std::string>> FieldsOf(int64_t project) {
  switch (project) {
    case 1:
      return {{1, {"請負"}}, {2, {"48000"}}, {3, {"S"}}, {4, {"Java", "AWS", "PostgreSQL"}},
              {5, {"第 2 期（会計）は来期予算で検討中"}}};
    case 2:
      return {{1, {"準委任"}}, {2, {"36000"}}, {3, {"A"}}, {4, {"Swift", "Kotlin", "Go"}}};
    case 3:
      return {{1, {"準委任"}}, {2, {"1200"}}, {3, {"B"}}, {4, {"Java", "Azure"}}};
    case 4:
      return {{1, {"準委任"}}, {2, {"15000"}}, {3, {"A"}}};
    case 5:
      return {{1, {"請負"}}, {2, {"18000"}}, {3, {"B"}}, {4, {"TypeScript", "React", "AWS"}}};
    case 6:
      return {{1, {"請負"}}, {2, {"4500"}}, {3, {"C"}}, {4, {"Go", "AWS"}}, {5, {"本開発の受注を目指す PoC"}}};
    case 7:
      return {{1, {"社内"}}, {3, {"A"}}, {4, {"Go", "TypeScript", "PostgreSQL"}}};
    case 8:
      return {{1, {"準委任"}}, {2, {"6000"}}, {3, {"B"}}};
    case 9:
      return {{1, {"社内"}}};
    case 10:
      return {{1, {"準委任"}}, {2, {"800"}}, {3, {"C"}}, {4, {"Java"}}};
    default:
      return {};
  }
}

// Built from the romanized first and family names; two rows share a family name but not a first
// name, so the addresses stay distinct.
std::string Email(const UserRow& row) {
  return fmt::format("{}.{}@example.co.jp", row.firstRomaji, row.familyRomaji);
}

// Every assignment of a project to a department, with its settings.
void AddDepartmentAssignments(World& world) {
  // Each project's own department gets view-only access with no timesheet entry.
  for (const Project& project : world.projects) {
    if (project.departmentId) world.memberDepts[{project.id, *project.departmentId}] = {false, 0, 0, 1};
  }
  // Infrastructure takes part in the core-system and IoT projects.
  world.memberDepts[{1, 6}] = {false, 0, 0, 1};
  // Entries are keyed by (project, department), so this adds department 5 to project 6 next to its
  // own department 6.
  world.memberDepts[{6, 5}] = {false, 0, 0, 1};
  // Everybody records time on the internal project.
  for (int64_t department : {1, 2, 4, 7, 8}) world.memberDepts[{kInternalProject, department}] = {true, 0, 0, 1};
  // Must run after the loop: department 8 is also the internal project's own department, so its
  // entry is written three times and this full-access value is the one kept.
  world.memberDepts[{kInternalProject, 8}] = {true, 2, 2, 2};
}

// One thing a user spends time on: a project, the role that picks the process mix, and a share
// weight.
struct Task {
  int64_t project;
  Role role;
  double share;
};

// Linear scan of the process list; returns 0 when the id is unknown.
int64_t ParentOf(const World& world, int64_t process) {
  for (const Process& p : world.processes) {
    if (p.id == process) return p.parentId;
  }
  return 0;
}

// Fills world.work and world.budgets. Needs users, projects and processes already in world, and
// looks projects up by id - 1.
void GenerateWork(World& world, Date today) {
  const Date first = MonthStart(today, -12);
  const Date last = MonthEnd(today);
  // A fixed seed, so the same today yields the same work and budgets on every run.
  Random random(20240401);

  std::map<int64_t, int64_t> level1;  // level-3 process -> level-1 process
  for (const Process& p : world.processes) {
    // Two steps up: the parent of a level-3 process's parent, which is the level-1 id budgets are
    // keyed by.
    if (p.level == 3) level1[p.id] = ParentOf(world, p.parentId);
  }
  // Whether the project runs on day: started on or before it and, if it has an end, ended on or
  // after it. Indexes by id - 1, which holds because MakeSampleWorld numbers projects 1, 2, 3 in
  // table order; an unparseable start date counts as not running.
  auto projectOn = [&](int64_t id, Date day) {
    const Project& project = world.projects[static_cast<std::size_t>(id - 1)];
    auto start = ParseDate(project.startDate);
    auto end = project.endDate ? ParseDate(*project.endDate) : std::nullopt;
    return start && *start <= day && (!end || day <= *end);
  };

  // Minutes per (project, user, level-1 process, month), over whole months.
  std::map<std::tuple<int64_t, int64_t, int64_t, int, unsigned>, int64_t> planned;
  for (const User& user : world.users) {
    std::vector<Task> tasks;
    bool onInternal = false;
    for (const PlanRow& row : kPlan) {
      if (row.user != user.id) continue;
      tasks.push_back({row.project, row.role, row.share});
      onInternal = onInternal || row.project == kInternalProject;
    }
    // Users already planned on the internal project keep their plan share there instead of the
    // extra meeting share.
    if (!onInternal) tasks.push_back({kInternalProject, Role::kAdmin, kMeetingShare});
    // MakeSampleWorld sets every user's startDate from a table date or a formatted date, so this
    // parse is dereferenced directly.
    const Date start = *ParseDate(user.startDate);
    const std::optional<Date> end = user.endDate ? ParseDate(*user.endDate) : std::nullopt;

    for (Date day = first; day <= last; day += std::chrono::days(1)) {
      // Skips days IsWeekday rejects and days before the user starts or after the user leaves.
      if (!IsWeekday(day) || day < start || (end && day > *end)) continue;
      // About one working day in twenty is left empty.
      if (random.Below(100) < 5) continue;  // a day off
      constexpr int kOvertime[] = {-60, -30, 0, 0, 0, 30, 60, 90, 120};
      // From 420 to 600 minutes; 0 overtime is three of the nine entries, so a 480-minute day is
      // the most likely.
      const int64_t dayMins = 480 + kOvertime[random.Below(9)];
      double shares = 0;
      for (const Task& task : tasks) shares += projectOn(task.project, day) ? task.share : 0;
      // Zero when none of the user's projects runs that day, e.g. before the user's only project
      // starts; the division below needs a positive sum.
      if (shares <= 0) continue;
      for (const Task& task : tasks) {
        if (!projectOn(task.project, day)) continue;
        // Rounds each task's slice to 15 minutes. With 510 minutes and shares .7, .3 plus the .06
        // meeting share (sum 1.06): 510 × .7 / 1.06 / 15 = 22.45 → 330, then 150 and 30, adding
        // back to 510; in other cases rounding can make the slices differ from dayMins by a
        // quarter hour or so.
        int64_t mins = std::llround(static_cast<double>(dayMins) * task.share / shares / 15.0) * 15;
        // A very small share can round to 0, and that slice is dropped.
        if (mins <= 0) continue;
        const std::vector<Weighted> mix = ProcessMix(task.role);
        int total = 0;
        for (const Weighted& w : mix) total += w.weight;
        // One process for a short stint, two for a longer one.
        const int pieces = mins >= 240 && random.Below(2) == 0 ? 2 : 1;
        for (int piece = 0; piece < pieces; ++piece) {
          // Weighted draw: for kPm (weights 4, 3, 2, 1, total 10) a pick of 5 passes the first
          // entry (5 - 4 = 1) and lands on 317 because 1 < 3.
          int pick = random.Below(total);
          // A fallback only: since pick < total, the loop below reaches an entry before running
          // out.
          int64_t process = mix.front().process;
          for (const Weighted& w : mix) {
            if (pick < w.weight) {
              process = w.process;
              break;
            }
            pick -= w.weight;
          }
          // Splits on a quarter-hour boundary: 330 gives 165 + 165 and 255 gives 120 + 135, so
          // both parts stay multiples of 15.
          const int64_t part = pieces == 1 ? mins : (piece == 0 ? mins / 2 / 15 * 15 : mins - mins / 2 / 15 * 15);
          // Planned minutes count every day of the current month, including days after today, so
          // this month's budget covers the whole month while recorded work stops at today.
          const std::chrono::year_month_day ymd(day);
          planned[{task.project, user.id, level1[process], static_cast<int>(ymd.year()),
                   static_cast<unsigned>(ymd.month())}] += part;
          // Only days up to and including today become recorded work.
          if (day <= today) world.work.push_back({day, task.project, user.id, process, part});
        }
      }
    }
  }
  // Budgets: the month's plan, estimated a little high or low, in whole hours.
  for (const auto& [key, mins] : planned) {
    // process here is the level-1 process from the key.
    const auto& [project, user, process, y, m] = key;
    // A factor in [0.85, 1.2), so a budget lands between 85% and just under 120% of the planned
    // minutes.
    const double factor = 0.85 + 0.35 * random.Unit();
    // Rounded to whole hours: 9600 planned minutes with factor 1.03 gives 9888 / 60 = 164.8 → 165
    // hours = 9900 minutes.
    const int64_t budget = std::llround(static_cast<double>(mins) * factor / 60.0) * 60;
    // A month with little planned time still gets at least one hour.
    world.budgets.push_back(
        {std::chrono::year(y) / std::chrono::month(m), project, user, process, std::max<int64_t>(budget, 60)});
  }
}

}  // namespace

// Order matters: masters before users and projects, projects before members (owners are read by
// index), and GenerateWork last because it needs users, projects and processes in place.
World MakeSampleWorld(Date today) {
  World world;
  world.departments = Departments();
  world.businesses = Businesses();
  world.customers = Customers();
  // Ids 1 to 4 match the contract column of kUsers.
  world.contracts = {{1, "K01", "正社員", true}, {2, "K02", "契約社員", true}, {3, "K03", "派遣社員", true},
                     {4, "K04", "業務委託", true}};
  world.titles = {{1, "T01", "部長", true}, {2, "T02", "課長", true}, {3, "T03", "主任", true},
                  {4, "T04", "一般", true}};
  world.processes = Processes();
  world.fieldMasters = FieldMasters();

  // Ids restart at 1 for each table, giving users and projects their 1-based positions.
  int64_t id = 0;
  for (const UserRow& row : kUsers) {
    User user;
    user.id = ++id;
    // Zero-padded to four digits, e.g. user 7 gets E0007.
    user.code = fmt::format("E{:04}", user.id);
    user.email = Email(row);
    user.firstName = row.first;
    user.familyName = row.family;
    // An empty table date means a start relative to today's month.
    user.startDate = row.startDate.empty() ? FormatDate(MonthStart(today, row.startOffset)) : row.startDate;
    // An endOffset of 0 means still employed; -2 ends the user on the last day of the month two
    // months back.
    if (row.endOffset != 0) user.endDate = FormatDate(MonthEnd(today, row.endOffset));
    user.departmentId = row.department;
    user.titleId = row.title;
    user.contractId = row.contract;
    user.customerId = row.customer;
    world.users.push_back(std::move(user));
  }

  id = 0;
  for (const ProjectRow& row : kProjects) {
    Project project;
    project.id = ++id;
    project.code = row.code;
    project.name = row.name;
    project.notes = row.notes;
    project.ownerId = row.owner;
    // Projects start on the first day of a month counted from today.
    project.startDate = FormatDate(MonthStart(today, row.startOffset));
    if (row.endOffset) project.endDate = FormatDate(MonthEnd(today, *row.endOffset));
    project.type = row.type;
    project.active = row.active;
    project.processGroupId = row.processGroup;
    if (row.customer != kNone) project.customerId = row.customer;
    project.businessId = row.business;
    project.departmentId = row.department;
    // Keyed by the new id, which equals the row's position in kProjects.
    project.fields = FieldsOf(project.id);
    // Creation and update times are the start date at 09:00 with a +09:00 offset.
    project.createdAt = project.startDate + "T09:00:00+09:00";
    project.updatedAt = project.createdAt;
    world.projects.push_back(std::move(project));
  }

  // One member entry per (project, user); a second kPlan row for the same pair would overwrite the
  // first.
  for (const PlanRow& row : kPlan) {
    Access access = AccessFor(row.role);
    const int64_t owner = world.projects[static_cast<std::size_t>(row.project - 1)].ownerId;
    // The project's owner gets full access whatever role the plan row names.
    if (row.user == owner) access = {true, 2, 2, 2};
    world.members[{row.project, row.user}] = access;
  }
  // The retired project keeps its last team, without timesheet entry.
  world.members[{10, 26}] = {false, 2, 2, 2};
  // Project 10 has no kPlan rows, so its members are added by hand, both without timesheet input.
  world.members[{10, 10}] = {false, 0, 0, 1};
  AddDepartmentAssignments(world);
  // Called last: it reads the users, projects and processes filled above.
  GenerateWork(world, today);
  return world;
}

}  // namespace kmcp::sandbox
