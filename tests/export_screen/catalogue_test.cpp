// The export screen's message table: texts exactly as stored, and component names as keys.

#include <gtest/gtest.h>

#include "export_screen_fixture.h"

namespace dimesc::testing {
namespace {

using CatalogueTest = ExportScreenTest;

TEST_F(CatalogueTest, TextsKeepTheirTrailingBlanks) {
    // The number of blanks is part of each stored text and varies: the text of Impo_Inf ends in
    // one, that of Empr_Inf in two. Tidying either side alone makes the comparison fail.
    const struct {
        const char* key;
        const char* text;
    } cases[] = {
        {"Impo_Inf", "Imposto deve ser informado. "},
        {"Impo_Cad", "Imposto não cadastrado. "},
        {"InscMuni", "Não há inscrição municipal cadastrada para a empresa informada. "},
        {"InscEsta", "Não há inscrição estadual cadastrada para a empresa informada. "},
        {"InscEsta_Inf", "Inscrição estadual deve ser informada. "},
        {"Empr_Inf", "Empresa deve ser informada.  "},
        {"Empr_Cad", "Empresa não cadastrada.  "},
        {"INFO_COD_PAIS", "País deve ser informado.  "},
        {"COD_NAO_CAD", "País não cadastrado.  "},
        {"Referencia_Inf", "Referência deve ser informada.  "},
        {"InscMuni_Inf", "Inscrição municipal deve ser informada.  "},
        {"InscMuni_Cad", "Inscrição municipal não cadastrada.  "},
        {"InscEsta_Cad", "Inscrição estadual não cadastrada.  "},
        {"Sucess", "Exportação foi concluída com sucesso.  "},
        // Without blanks.
        {"DTINICIAL_INF", "Data inicial deve ser informada."},
        {"DTFINAL", "Data final deve ser informada."},
        {"Dt_inv", "Data inicial deve ser menor ou igual a data final."},
        {"Par_Dime", "Parâmentros Gerais - Dime -SC devem ser informados."},
    };
    const TfrmDimeSC& s = openExportScreen();
    for (const auto& c : cases) {
        // The key is added to the failure output because two texts that differ only in trailing
        // blanks look the same when printed.
        EXPECT_EQ(s.msgPadrao.Msg(c.key), c.text) << c.key;
    }
}

TEST_F(CatalogueTest, QueryNamesAreKeysOfTheLookupTitles) {
    const TfrmDimeSC& s = openExportScreen();
    // The key is read from the component itself, not written out, so renaming a query without
    // renaming its entry in the table breaks the lookup and fails here.
    EXPECT_EQ(s.msgPadrao.Msg(s.qryInscrEstad.Name()), "Inscrição Estadual");
    EXPECT_EQ(s.msgPadrao.Msg(s.qryInscrMunicip.Name()), "Inscrição Municipal");
}

TEST_F(CatalogueTest, HoldsTheFiftyFourKeysInOrder) {
    const TfrmDimeSC& s = openExportScreen();
    std::vector<std::string> keys;
    for (const std::string& line : s.msgPadrao.Lines()) {
        // A stored line is a key, a bar and a text, and everything before the first bar is kept. A
        // line without a bar would be kept whole, because find then returns npos, and it would
        // fail the comparison.
        keys.push_back(line.substr(0, line.find('|')));
    }
    // Nine rows of six keys make the fifty-four. The mixed upper and lower case is part of the
    // keys and has to be copied as it stands.
    const std::vector<std::string> expected{
        "Impo_Inf",      "Impo_Cad",    "InscMuni",        "InscEsta",      "Empr_Inf",        "Empr_Cad",
        "INFO_COD_PAIS", "COD_NAO_CAD", "Referencia_Inf",  "InscMuni_Inf",  "InscEsta_Inf",    "InscMuni_Cad",
        "InscEsta_Cad",  "Sucess",      "Reg_vazio",       "INSCR_INF",     "DTINICIAL_INF",   "DTFINAL",
        "Dt_inv",        "Estado",      "Reg_Inf",         "qryInscrEstad", "qryInscrMunicip", "Carg_Serv",
        "Tipo_Dec",      "Param_Inf",   "Arq_Inf",         "Cons_Inf",      "Centr_Inf",       "Mov_Inf",
        "EscCont_Inf",   "Trib_Inf",    "ESTADO_INFO",     "Est_Info",      "Env_Arq",         "Dir_Inv",
        "Chr_Inv",       "ClasVenc",    "MP_BLOQ",         "IncFisc_Inf",   "Inf_Trab",        "Invent_Inf",
        "DEMO_N",        "DEMO",        "DEMO_A",          "DEMO_P",        "DEMO_D",          "DEMO_E",
        "DTCONTAB_DEV",  "Par_Dime",    "TpAtividade_Inf", "Liv_Nao_Cad",   "Livro_Mag",       "Lv_Mag"};
    // Comparing whole vectors catches a missing, added, repeated or moved key, which looking keys
    // up one at a time would not.
    EXPECT_EQ(keys, expected);
}

} // namespace
} // namespace dimesc::testing
