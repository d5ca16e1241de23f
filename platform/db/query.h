#pragma once
// TADOIBQuery: the multi-dialect lookup query. It holds a default SQL text and optional texts per
// dialect, binds its `:P_NAME` parameters by name, and reads the whole result into memory (a client-side
// cursor), so it stays readable after the statement is gone. It never writes to the database.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/dataset.h"
#include "platform/db/database_module.h"

namespace dimesc::db {

// The lines of an SQL text, kept exactly as stored.
class TSQLText {
  public:
    void Add(const std::string& line);
    void Clear();
    void setLines(std::vector<std::string> lines);
    const std::vector<std::string>& Lines() const { return lines_; }
    int Count() const { return static_cast<int>(lines_.size()); }
    bool IsEmpty() const { return lines_.empty(); }
    // The lines joined by line breaks.
    std::string Text() const;

  private:
    friend class TADOIBQuery;
    void changed();

    std::vector<std::string> lines_;
    std::function<void()> onChange_;
};

class TParam {
  public:
    explicit TParam(std::string name) : name_(std::move(name)) {}
    TParam(const TParam&) = delete;
    TParam& operator=(const TParam&) = delete;

    const std::string& Name() const { return name_; }
    void setAsString(const std::string& text) { value_ = data::Variant(text); }
    std::string AsString() const { return value_.asString(); }
    void setValue(const data::Variant& value) { value_ = value; }
    const data::Variant& Value() const { return value_; }
    // Back to the database null.
    void Clear() { value_ = data::Variant(); }
    bool IsNull() const { return value_.isNull(); }

  private:
    std::string name_;
    data::Variant value_;
};

// Kept as the screens set them; the result is always read whole into memory and never written back.
enum TLockType { ltReadOnly, ltPessimistic, ltOptimistic, ltBatchOptimistic };
enum TCursorLocation { clUseServer, clUseClient };
enum TCursorType { ctOpenForwardOnly, ctKeyset, ctDynamic, ctStatic };

class TADOIBQuery : public data::TDataSet {
  public:
    explicit TADOIBQuery(std::string name = {});

    // The default text, used when the open database's dialect has no text of its own.
    TSQLText& SQL() { return sql_; }
    const TSQLText& SQL() const { return sql_; }
    void setSQL(std::vector<std::string> lines);
    // The text for one dialect ("sqlite", "postgresql").
    void setSQLFor(const std::string& dialect, std::vector<std::string> lines);
    // The statement the query runs on a database of that dialect.
    std::string statementFor(const std::string& dialect) const;

    // Any of the database module's roles leads to its database; bind() sets all three.
    void setConnection(TDBConnection* connection) { connection_ = connection; }
    void setDatabase(TDBDatabase* database) { database_ = database; }
    void setTransaction(TDBTransaction* transaction) { transaction_ = transaction; }
    void bind(TdtmDBGeral& module);
    TDBConnection* Connection() const { return connection_; }
    TDBDatabase* Database() const { return database_; }
    TDBTransaction* Transaction() const { return transaction_; }

    TLockType LockType() const { return lockType_; }
    void setLockType(TLockType lockType) { lockType_ = lockType; }
    TCursorLocation CursorLocation() const { return cursorLocation_; }
    void setCursorLocation(TCursorLocation location) { cursorLocation_ = location; }
    TCursorType CursorType() const { return cursorType_; }
    void setCursorType(TCursorType cursorType) { cursorType_ = cursorType; }

    // The parameters found in the SQL texts, by name without the colon (case does not matter). A
    // parameter keeps its value across Close and Open and across a change of text that still uses it.
    TParam& ParamByName(std::string_view name) { return paramNamed(name); }
    const TParam& ParamByName(std::string_view name) const { return paramNamed(name); }
    TParam* FindParam(std::string_view name) { return lookUpParam(name); }
    const TParam* FindParam(std::string_view name) const { return lookUpParam(name); }
    const std::vector<std::unique_ptr<TParam>>& Params() const { return params_; }

    // Runs the statement of the open database's dialect with the parameters bound, reads every row and
    // stands on the first. Declared fields must all come back from the statement; without declared
    // fields the query takes the statement's columns. Does nothing when already open.
    void Open() override;

  private:
    TParam* lookUpParam(std::string_view name) const;
    TParam& paramNamed(std::string_view name) const;
    TdtmDBGeral& module() const;
    void textChanged();
    std::vector<int> fieldColumns(const std::vector<std::string>& columns);
    std::vector<data::Row> readRows(Statement& statement, const std::vector<int>& columnOfField) const;
    // The query is read-only: inserting, editing and deleting raise.
    void checkCanModify() const override;
    std::string describe() const;

    TSQLText sql_;
    std::map<std::string, TSQLText> dialectSql_;
    std::vector<std::unique_ptr<TParam>> params_;
    TDBConnection* connection_ = nullptr;
    TDBDatabase* database_ = nullptr;
    TDBTransaction* transaction_ = nullptr;
    TLockType lockType_ = ltOptimistic;
    TCursorLocation cursorLocation_ = clUseClient;
    TCursorType cursorType_ = ctKeyset;
    bool fieldsFromStatement_ = false;
};

} // namespace dimesc::db
