/*
 * Checks that parseStatement accepts only a bare DELETE of every row from one table, returning
 * that table's name, and refuses everything else with UnsupportedStatement.
 */
#include "jet4/errors.h"
#include "jet4/statement.h"

#include <gtest/gtest.h>

namespace {

TEST(Statement, DeleteAllForms) {
    // Keywords match in any case, while the name comes back as written and without brackets.
    // Whitespace may be any amount, or none next to * and brackets, and one trailing semicolon is
    // allowed.
    struct {
        const char* sql;
        const char* table;
    } cases[] = {
        {"DELETE * FROM kvotable", "kvotable"},
        {"DELETE FROM readingdate", "readingdate"},
        {"delete * from KvoTable", "KvoTable"},
        {"  Delete\t*\nFrom   [kvotable]  ", "kvotable"},
        {"DELETE * FROM [My Table]", "My Table"},
        {"DELETE*FROM[t]", "t"},
        {"DELETE FROM 表一;", "表一"},
        {"DELETE FROM t_1 ; ", "t_1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(jet4::parseStatement(c.sql).table, c.table) << c.sql;
    }
}

TEST(Statement, EverythingElseIsUnsupported) {
    const char* cases[] = {
        "",
        "DELETE",
        "DELETE * FROM",
        "DELETE * FROM []",
        "DELETE * FROM [unclosed",
        "DELETE * FROM t WHERE id = 1",
        "DELETE * FROM a, b",
        "DELETE * FROM t; DROP TABLE t",
        "DELETEFROM t",
        "DELETE ** FROM t",
        "SELECT * FROM t",
        "DROP TABLE t",
        "UPDATE t SET a = 1",
        "DELETE * FROMt",
    };
    // An exception of another type escapes the catch and fails the test as an error; every refusal
    // must carry the same message.
    for (const char* sql : cases) {
        try {
            jet4::parseStatement(sql);
            ADD_FAILURE() << "accepted: " << sql;
        } catch (const jet4::UnsupportedStatement& error) {
            EXPECT_STREQ(error.what(), "unsupported statement");
        }
    }
}

} // namespace
