/*
 * Drives the shared screen widgets through a real form while a recording object stands in for the
 * user and the screen. Gestures such as focus, typing and clicking go in through the application,
 * and the tests then read what the widgets hold and which errors, pick lists and wait windows were
 * recorded. Answers to a pick list have to be queued before the click that opens it. An abort
 * raised inside a handler comes back from the dispatch as an outcome, not as an exception.
 */
#include <gtest/gtest.h>

#include "platform/data/client_dataset.h"
#include "platform/library/base_screens.h"
#include "platform/library/date_edit_plus.h"
#include "platform/library/dialogs.h"
#include "platform/library/lookup.h"
#include "platform/library/utils.h"
#include "platform/ui/gestures.h"
#include "platform/ui/recording_services.h"

namespace dimesc::lib {
namespace {

using ui::Outcome;
namespace gesture = ui::gesture;

// A small form with a month edit, two plain edits and a lookup button wired to a dataset. The
// members are built before the constructor body runs, so the body can link them by address.
class TfrmSample : public TfrmPadrImportExport {
  public:
    explicit TfrmSample(ui::TComponent* owner) : TfrmPadrImportExport(owner, "frmSample") {
        mes.setShowDia(false);
        mes.setTabOrder(0);
        outro.setTabOrder(1);
        codigo.setTabOrder(2);
        botao.Associate = &codigo;
        botao.Title = "Tipos";
        botao.EmptyError = "Não há tipos.";
        fonte.setDataSet(&tipos);
        botao.DataSource = &fonte;
        tipos.addField("CDTIPO", 2, "Código");
        tipos.addField("NMTIPO", 30, "Nome");
        // The last argument hides this field: it stays in the rows but is left out of the pick
        // list, which shows only "Código" and "Nome".
        tipos.addField("OCULTO", 1, "", false);
    }
    TDateEditPlus mes{this, "mes", &grbDadosRel};
    ui::TEdit outro{this, "outro", &grbDadosRel};
    ui::TEdit codigo{this, "codigo", &grbDadosRel};
    TBtnPesquisa botao{this, "botao", &grbDadosRel};
    // The dataset is declared before the source that points at it, so the source is destroyed
    // first.
    data::TClientDataSet tipos{"tipos"};
    data::TDataSource fonte{"fonte"};
};

// Builds rows of code and name. Each row also gets an "x" for the hidden field, because a row
// needs one cell per field.
data::DataPacket typesPacket(std::initializer_list<std::pair<const char*, const char*>> rows) {
    data::DataPacket packet;
    packet.fields = {{"CDTIPO", data::FieldType::String, 2},
                     {"NMTIPO", data::FieldType::String, 30},
                     {"OCULTO", data::FieldType::String, 1}};
    for (const auto& [code, name] : rows) {
        packet.rows.push_back({data::Cell{code}, data::Cell{name}, data::Cell{"x"}});
    }
    return packet;
}

class LibraryWidgets : public ::testing::Test {
  protected:
    void SetUp() override {
        // The form can be created only now, when the scope member has already put the recording
        // services in place.
        form = ui::Application().CreateForm<TfrmSample>();
        form->Show();
    }
    // Declared before the scope, which takes it by reference, so that it also outlives the scope.
    ui::RecordingServices services;
    ui::ApplicationScope scope{services};
    TfrmSample* form = nullptr;
};

TEST_F(LibraryWidgets, MonthEditTypedKeyByKeyHoldsTheFirstOfTheMonth) {
    ASSERT_EQ(gesture::focus(form->mes), Outcome::Done);
    // Focus alone must not leave separators or blanks behind in Text.
    EXPECT_EQ(form->mes.Text(), "");
    ASSERT_EQ(gesture::typeText(form->mes, "03/2009"), Outcome::Done);
    EXPECT_EQ(form->mes.EditText(), "03/2009");
    EXPECT_EQ(form->mes.GetDate(), (data::Date{2009, 3, 1}));
    EXPECT_EQ(form->mes.GetUltDia(), (data::Date{2009, 3, 31}));
    // Typing the digits alone fills the same month.
    form->mes.Clear();
    ASSERT_EQ(gesture::typeText(form->mes, "022008"), Outcome::Done);
    EXPECT_EQ(form->mes.GetUltDia(), (data::Date{2008, 2, 29}));
}

TEST_F(LibraryWidgets, MonthEditSetDateShowsMonthAndYear) {
    // The day is dropped: 15 April is shown as "04/2009" and reads back as 1 April.
    form->mes.SetDate({2009, 4, 15});
    EXPECT_EQ(form->mes.EditText(), "04/2009");
    EXPECT_EQ(form->mes.GetDate(), (data::Date{2009, 4, 1}));
    EXPECT_FALSE(EmptyString(form->mes.Text()));
}

TEST_F(LibraryWidgets, CheckValidDateReportsAnInvalidMonthAndAborts) {
    form->mes.SetDate({2009, 4, 1});
    form->mes.Clear();
    ASSERT_EQ(gesture::focus(form->mes), Outcome::Done);
    ASSERT_EQ(gesture::typeText(form->mes, "13/2009"), Outcome::Done);
    // CheckValidDate reports the bad month itself and then aborts, whereas GetDate below throws a
    // conversion error to its caller.
    EXPECT_EQ(ui::Application().dispatch([&] { form->mes.CheckValidDate(); }), Outcome::Aborted);
    ASSERT_EQ(services.errors().size(), 1u);
    EXPECT_EQ(services.errors()[0], "'13/2009' não é uma data válida.");
    EXPECT_THROW(form->mes.GetDate(), EConvertError);

    // The recorded errors are cleared first, so the last check proves that an empty edit passes
    // without a message.
    services.clear();
    form->mes.Clear();
    EXPECT_EQ(ui::Application().dispatch([&] { form->mes.CheckValidDate(); }), Outcome::Done);
    EXPECT_TRUE(services.errors().empty());
}

TEST_F(LibraryWidgets, LookupButtonLoadsBeforeThePickAndTakesThePickedRow) {
    std::vector<std::string> calls;
    // The rows are loaded inside this handler, so the pick list can only show them if the handler
    // runs before it opens.
    form->botao.OnBeforePesq = [&](ui::TObject&, bool&) {
        calls.push_back("before");
        form->tipos.setData(data::Variant{typesPacket({{"01", "Ativo"}, {"02", "Passivo"}})});
    };
    form->botao.OnAfterPesq = [&](ui::TObject&) {
        calls.push_back("after " + form->tipos.FieldByName("CDTIPO").AsString());
    };
    // The index counts from 0, so 1 picks the second row, and the dataset already stands on "02"
    // when OnAfterPesq reads it.
    services.answerPick(1);
    EXPECT_EQ(gesture::click(form->botao), Outcome::Done);
    EXPECT_EQ(calls, (std::vector<std::string>{"before", "after 02"}));
    ASSERT_EQ(services.pickRequests().size(), 1u);
    const auto& request = services.pickRequests()[0];
    EXPECT_EQ(request.title, "Tipos");
    EXPECT_EQ(request.columnTitles, (std::vector<std::string>{"Código", "Nome"}));
    EXPECT_EQ(request.rows[0], (std::vector<std::string>{"01", "Ativo"}));
}

TEST_F(LibraryWidgets, LookupWithoutRowsShowsTheEmptyTextAndPicksNothing) {
    bool after = false;
    form->botao.OnBeforePesq = [&](ui::TObject&, bool&) {
        form->tipos.setData(data::Variant{typesPacket({})});
    };
    form->botao.OnAfterPesq = [&](ui::TObject&) { after = true; };
    // With no rows the EmptyError text takes the place of the list, and OnAfterPesq is not called.
    gesture::click(form->botao);
    EXPECT_EQ(services.errors(), (std::vector<std::string>{"Não há tipos."}));
    EXPECT_TRUE(services.pickRequests().empty());
    EXPECT_FALSE(after);
}

TEST_F(LibraryWidgets, PickListClosedWithoutChoiceChangesNothing) {
    form->tipos.setData(data::Variant{typesPacket({{"01", "Ativo"}})});
    services.answerPick(std::nullopt);
    // The text joins with a bar the same two strings the button holds in Title and EmptyError. A
    // list closed without a choice gives false.
    EXPECT_FALSE(Pesquisar(&form->fonte, "Tipos|Não há tipos.", false, true));
}

TEST_F(LibraryWidgets, WaitWindowGuardHidesOnEveryWayOut) {
    try {
        // The guard is destroyed while the exception unwinds the block, before the handler is
        // entered, so the window is hidden without any explicit call.
        WaitWindowGuard wait(form, 6, "Carregando dados do servidor...");
        EXPECT_TRUE(services.waitShowing());
        throw std::runtime_error("falhou");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(services.waitShowing());
}

TEST_F(LibraryWidgets, MensErroShowsAndAbortsOnlyWhenAsked) {
    EXPECT_EQ(ui::Application().dispatch([] { MensErro("Aviso.", false); }), Outcome::Done);
    EXPECT_EQ(ui::Application().dispatch([] { MensErro("Erro.  ", true); }), Outcome::Aborted);
    // Both calls show their text, trailing blanks included; the flag decides only whether the
    // action is aborted afterwards.
    EXPECT_EQ(services.errors(), (std::vector<std::string>{"Aviso.", "Erro.  "}));
}

TEST_F(LibraryWidgets, BaseScreenIsFreedWhenClosed) {
    bool destroyed = false;
    form->OnDestroy = [&](ui::TObject&) { destroyed = true; };
    // Closing frees the form before the dispatch returns, so form dangles from here on and only
    // the local flag may be read.
    ui::Application().dispatch([&] { form->Close(); });
    EXPECT_TRUE(destroyed);
}

} // namespace
} // namespace dimesc::lib
