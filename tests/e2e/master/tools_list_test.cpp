// The lookups as tools/list shows them to the assistant.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/master/master_server.h"

namespace kmcp::testing::master {
namespace {

// Adds a lookup by name over tools/list to the shared session.
class ToolsListTest : public MasterServerTest {
 protected:
  // Asks for tools/list on every call and returns the entry with the given name. For a missing
  // name it records a failure and returns an empty object, which the loop below uses to skip that
  // tool.
  static boost::json::object Tool(std::string_view name) {
    auto response = session().Request("tools/list", boost::json::object{});
    for (const auto& tool : response.at("result").at("tools").as_array()) {
      if (tool.at("name").as_string() == name) return tool.as_object();
    }
    ADD_FAILURE() << name << " is not listed";
    return {};
  }
};

TEST_F(ToolsListTest, ListUsersIsDeclaredWithItsDescriptionAndSchemas) {
  // Compares the whole serialization, so key order and every character count. The record requires
  // every property except end_date, the only one that may be null.
  EXPECT_EQ(
      boost::json::serialize(Tool("list_users")),
      R"({"annotations":{"openWorldHint":true,"readOnlyHint":true},)"
      R"("description":"コルヴァンタのユーザー一覧を取得する。コルヴァンタでは「ユーザー」と「メンバー」は同義で、いずれも /users API のレコード（user_id）を指す。主に「ユーザー名（メンバー名・氏名・担当者名なども含む）から user_id を解決する」用途で使う（assign_project_member の user_id、update_project の owner_id 指定時など）。あいまい検索したい場合は search パラメータを利用する。per_page は小さめ（20〜50）に抑え、コンテキスト圧迫を避ける。",)"
      R"("inputSchema":{"type":"object","properties":{)"
      R"("page":{"type":["null","integer"],"description":"ページ番号。デフォルト: 1。"},)"
      R"("per_page":{"type":["null","integer"],"description":"1 ページあたりの件数。デフォルト: 20、最大: 500。自然言語からの名前解決用途では小さめ（20〜50）に抑え、コンテキスト圧迫を避ける。"},)"
      R"("search":{"type":["null","string"],"description":"あいまい検索キーワード（部分一致）。ユーザー名・メンバー名・氏名・担当者名など、対象人物を示す文字列はすべてここに渡す。"}},)"
      R"("additionalProperties":false},)"
      R"("name":"list_users",)"
      R"("outputSchema":{"type":"object","required":["users"],"properties":{)"
      R"("users":{"type":"array","items":{"type":"object",)"
      R"("required":["id","code","email","first_name","family_name","start_date","department_id"],)"
      R"("properties":{"code":{"type":"string"},"department_id":{"type":"integer"},)"
      R"("email":{"type":"string"},"end_date":{"type":["null","string"]},)"
      R"("family_name":{"type":"string"},"first_name":{"type":"string"},)"
      R"("id":{"type":"integer"},"start_date":{"type":"string"}},)"
      R"("additionalProperties":false}}},"additionalProperties":false},)"
      R"("title":"ユーザー一覧の取得"})");
}

// The twins differ from list_users in their texts and in their records, whose
// keys are all required.
TEST_F(ToolsListTest, TheOtherLookupsCarryTheirOwnTextsAndRecords) {
  struct Case {
    std::string_view tool;
    std::string_view description;
    std::string_view search;
    std::string_view listKey;
    std::string_view recordKeys;  // `required` of a record of the list
  };
  // Each row gives the tool's own description, the search description, the list key and the
  // record's required keys.
  constexpr Case cases[] = {
      {"list_departments",
       "コルヴァンタの部署マスタ一覧を取得する。主に「部署名から department_id "
       "を解決する」用途で使う（update_project の department_id "
       "指定時など）。あいまい検索したい場合は search パラメータを利用する。",
       "あいまい検索キーワード（部分一致）。ユーザーが指定した部署名はここに渡して呼び出す。",
       "departments", R"(["id","code","name","parent_id","order","active"])"},
      {"list_customers",
       "コルヴァンタの取引先マスタ一覧を取得する。主に「取引先名から customer_id "
       "を解決する」用途で使う（update_project の customer_id "
       "指定時など）。あいまい検索したい場合は search パラメータを利用する。",
       "あいまい検索キーワード（部分一致）。ユーザーが指定した取引先名はここに渡して呼び出す。",
       "customers", R"(["id","code","name","active"])"},
      {"list_businesses",
       "コルヴァンタのプロジェクトカテゴリマスタ一覧を取得する。主に「プロジェクトカテゴリ名から "
       "ID を解決する」用途で使う（update_project の business_id "
       "指定時など）。あいまい検索したい場合は search パラメータを利用する。",
       "あいまい検索キーワード（部分一致）。ユーザーが指定したプロジェクトカテゴリ名はここに渡して"
       "呼び出す。",
       "businesses", R"(["id","code","name","parent_id","order","active"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    auto tool = Tool(c.tool);
    // The failure is already recorded by Tool, and reading an empty object would throw.
    if (tool.empty()) continue;
    EXPECT_EQ(tool.at("description").as_string(), c.description);
    const auto& input = tool.at("inputSchema").at("properties");
    EXPECT_EQ(input.at("search").at("description").as_string(), c.search);
    // The page and per_page descriptions are the same for every lookup as for list_users.
    EXPECT_EQ(input.at("page").at("description").as_string(), "ページ番号。デフォルト: 1。");
    EXPECT_EQ(
        input.at("per_page").at("description").as_string(),
        "1 ページあたりの件数。デフォルト: 20、最大: "
        "500。自然言語からの名前解決用途では小さめ（20〜50）に抑え、コンテキスト圧迫を避ける。");
    const auto& output = tool.at("outputSchema");
    // The top-level required array holds only the list key.
    EXPECT_EQ(boost::json::serialize(output.at("required")),
              R"([")" + std::string(c.listKey) + R"("])");
    // The arrays are compared in serialized form, so the order of the keys matters too.
    EXPECT_EQ(
        boost::json::serialize(output.at("properties").at(c.listKey).at("items").at("required")),
        c.recordKeys);
  }
}

}  // namespace
}  // namespace kmcp::testing::master
