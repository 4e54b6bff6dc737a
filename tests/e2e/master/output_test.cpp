// What each lookup hands the assistant: every record of the answer, in the
// service's order, with exactly the keys of its output record.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/master/master_server.h"

namespace kmcp::testing::master {
namespace {

// Pairs one lookup with the service answer to serve and the exact text expected back.
struct OutputCase {
  Lookup lookup;
  std::string_view answer;
  std::string_view output;  // keys sorted at every level
};

// Each answer carries keys the records do not name (a user's "name", paging
// data) that must not reach the output, and a sparse record whose missing
// keys come out as zero, false or empty.
const OutputCase kOutputCases[] = {
    {kLookups[0],
     R"({"users":[)"
     R"({"id":102,"code":"U002","email":"taro@example.com","first_name":"Taro","family_name":"Sato","start_date":"2021-10-01","end_date":"2025-03-31","department_id":7,"name":"Sato Taro"},)"
     R"({"id":101,"code":"U001","email":"hanako@example.com","first_name":"Hanako","family_name":"Yamada","start_date":"2020-04-01","end_date":null,"department_id":3},)"
     R"({"id":103,"end_date":""}],)"
     R"("total_count":3,"next_page":null})",
     R"({"users":[)"
     R"({"code":"U002","department_id":7,"email":"taro@example.com","end_date":"2025-03-31","family_name":"Sato","first_name":"Taro","id":102,"start_date":"2021-10-01"},)"
     R"({"code":"U001","department_id":3,"email":"hanako@example.com","family_name":"Yamada","first_name":"Hanako","id":101,"start_date":"2020-04-01"},)"
     R"({"code":"","department_id":0,"email":"","end_date":"","family_name":"","first_name":"","id":103,"start_date":""}]})"},
    {kLookups[1],
     R"({"departments":[)"
     R"({"id":5,"code":"D05","name":"Sales East","parent_id":1,"order":2,"active":true,"members_count":12},)"
     R"({"id":1,"code":"D01","name":"Sales","parent_id":0,"order":1,"active":false},)"
     R"({"id":9}],"meta":{"total":3}})",
     R"({"departments":[)"
     R"({"active":true,"code":"D05","id":5,"name":"Sales East","order":2,"parent_id":1},)"
     R"({"active":false,"code":"D01","id":1,"name":"Sales","order":1,"parent_id":0},)"
     R"({"active":false,"code":"","id":9,"name":"","order":0,"parent_id":0}]})"},
    {kLookups[2],
     R"({"customers":[)"
     R"({"id":32,"code":"C-32","name":"Acme","active":true,"address":"Tokyo"},)"
     R"({"id":31,"code":"C-31","name":"Beta","active":false},)"
     R"({"id":33}],"total_count":3})",
     R"({"customers":[)"
     R"({"active":true,"code":"C-32","id":32,"name":"Acme"},)"
     R"({"active":false,"code":"C-31","id":31,"name":"Beta"},)"
     R"({"active":false,"code":"","id":33,"name":""}]})"},
    {kLookups[3],
     R"({"businesses":[)"
     R"({"id":12,"code":"B12","name":"Consulting","parent_id":10,"order":3,"active":true,"color":"red"},)"
     R"({"id":10,"code":"B10","name":"Services","parent_id":0,"order":1,"active":false},)"
     R"({"id":14}],"total_count":3})",
     R"({"businesses":[)"
     R"({"active":true,"code":"B12","id":12,"name":"Consulting","order":3,"parent_id":10},)"
     R"({"active":false,"code":"B10","id":10,"name":"Services","order":1,"parent_id":0},)"
     R"({"active":false,"code":"","id":14,"name":"","order":0,"parent_id":0}]})"},
};

// Each test runs once for every entry of kOutputCases.
class OutputTest : public MasterServerTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputTest, ReportsEveryRecordWithTheKeysOfItsOutputRecord) {
  const auto& [lookup, answer, output] = GetParam();
  service().Answer("GET", lookup.path, 200, std::string(answer));

  auto result = CallResult(lookup.tool, "{}");

  // A successful result omits isError entirely; it does not set it to false.
  EXPECT_FALSE(result.contains("isError"));
  const std::string text = Text(result);
  // The comparison is byte for byte, so key order and spacing count. For example, the list_users
  // record with "end_date":null loses the key, while the one with "end_date":"" keeps it.
  EXPECT_EQ(text, output);
  ASSERT_TRUE(result.contains("structuredContent"));
  // The structured result serialized must equal the text exactly, so both views hold the same
  // data.
  EXPECT_EQ(boost::json::serialize(result.at("structuredContent")), text);
}

// Names each instance after the tool of its lookup.
INSTANTIATE_TEST_SUITE_P(Lookups, OutputTest, ::testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string(info.param.lookup.tool); });

// Each test runs once for every entry of kLookups.
class EmptyListTest : public MasterServerTest, public ::testing::WithParamInterface<Lookup> {};

// The output list is always there, so the assistant never sees a missing or
// null list.
TEST_P(EmptyListTest, AnAnswerWithoutRecordsGivesAnEmptyList) {
  const Lookup& lookup = GetParam();
  const std::string key(lookup.listKey);
  const std::string want = R"({")" + key + R"(":[]})";
  for (const std::string& answer :
       {std::string(R"({"total_count":0})"), R"({")" + key + R"(":null})", want}) {
    SCOPED_TRACE(answer);
    service().Answer("GET", lookup.path, 200, answer);

    auto result = CallResult(lookup.tool, "{}");

    EXPECT_FALSE(result.contains("isError"));
    EXPECT_EQ(Text(result), want);
    ASSERT_TRUE(result.contains("structuredContent"));
    // The structured result must also hold the empty array, not null or a missing key.
    EXPECT_EQ(boost::json::serialize(result.at("structuredContent")), want);
  }
}

INSTANTIATE_TEST_SUITE_P(Lookups, EmptyListTest, ::testing::ValuesIn(kLookups), LookupName);

}  // namespace
}  // namespace kmcp::testing::master
