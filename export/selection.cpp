// Tax, company and registration: the lookup queries, the checks, the pick lists and the invalidation
// chain (a new tax or company clears the registration, a new registration clears the parameter values).

#include "export/Cli_fis06200.h"
#include "platform/db/database_module.h"
#include "platform/library/dialogs.h"
#include "platform/library/utils.h"

namespace dimesc {

using namespace ui;

namespace {

// Prepares the query without opening it; the checks and pick lists open it later, each after
// setting the parameters it needs.
void readOnlyLookup(db::TADOIBQuery& query, std::vector<std::string> lines) {
    query.setSQL(std::move(lines));
    query.bind(db::dtmDBGeral());
    query.setLockType(db::ltReadOnly);
    query.setCursorLocation(db::clUseClient);
    query.setCursorType(db::ctKeyset);
}

// A check asks for one code; a pick list asks for every row.
void openForCode(db::TADOIBQuery& query, const std::string& codeParam, const std::string& allParam,
                 const std::string& code) {
    // The "all" parameter has to be cleared here, because a pick list may have left "T" in it.
    // With "T" the OR in the WHERE clause is true for every row, so IsEmpty() would no longer tell
    // an unknown code from a known one.
    query.Close();
    query.ParamByName(codeParam).setAsString(code);
    query.ParamByName(allParam).Clear();
    query.Open();
}

// The reverse of openForCode: "T" makes the second half of the OR true for every row, so the
// cleared code parameter has no say in the result.
void openForAll(db::TADOIBQuery& query, const std::string& codeParam, const std::string& allParam) {
    query.Close();
    query.ParamByName(allParam).setAsString("T");
    query.ParamByName(codeParam).Clear();
    query.Open();
}

// What differs between the municipal and the state registration.
struct RegistrationKind {
    // The two parameter names must match the ones written in the SQL of createQueries, and
    // codeField must be a column that query selects.
    const char* codeParam;
    const char* allParam;
    const char* codeField;
    // Keys into msgPadrao: the first for a required registration left blank, the second for one
    // the query does not find.
    const char* requiredKey;
    const char* unknownKey;
};

constexpr RegistrationKind Municipal{"P_INSCMUNI", "P_TINSCMUNI", "CDINSCMUNI", "InscMuni_Inf",
                                     "InscMuni_Cad"};
constexpr RegistrationKind State{"P_INSCESTA", "P_TINSCESTA", "CDINSCESTA", "InscEsta_Inf", "InscEsta_Cad"};

// An indicator other than "M", the empty one included, gives State. registrationQuery() makes the
// same test, and the two must stay in step: State's parameter names do not exist in the municipal
// query.
const RegistrationKind& registrationKind(const std::string& indicator) {
    return indicator == "M" ? Municipal : State;
}

// The focus goes back to the field of a failed check; the failure goes on.
template <class Check> void focusBackOnFailure(TWinControl& field, Check check) {
    // Catches every exception, so a database error brings the focus back just as a failed check
    // does. The bare throw passes on the same exception, and the callers' later steps do not run.
    try {
        check();
    } catch (...) {
        if (field.canFocus()) {
            field.SetFocus();
        }
        throw;
    }
}

} // namespace

// Sets up the four lookups once, for checks and pick lists alike. Each WHERE clause has two ways
// to match. With P_IMPOSTO = "05" and P_TIMPOSTO null, only tax 05 matches, since a null compared
// with 'T' is not true; with P_TIMPOSTO = 'T' every tax does.
void TfrmDimeSC::createQueries() {
    readOnlyLookup(qryImposto, {
                                   "SELECT CDIMPOSTONFE, SGIMPOSTONFE, IDORGARRECADNFE",
                                   "FROM IMPOSTONFE",
                                   "WHERE (CDIMPOSTONFE = :P_IMPOSTO OR :P_TIMPOSTO = 'T')",
                                   "ORDER BY CDIMPOSTONFE",
                                   " ",
                               });
    qryImposto.addField("CDIMPOSTONFE", 2, "Código");
    qryImposto.addField("SGIMPOSTONFE", 10, "Sigla");
    // Not shown to the user as a name or code: indicator() reads it to choose between the state
    // and the municipal registration.
    qryImposto.addField("IDORGARRECADNFE", 1, {}, false);

    readOnlyLookup(qryEmpresa, {
                                   "SELECT CDEMPRESA, NMEMPRESA",
                                   "FROM EMPRESA",
                                   "WHERE (CDEMPRESA = :P_EMPRESA OR :P_TEMPRESA = 'T')",
                                   "ORDER BY CDEMPRESA",
                               });
    qryEmpresa.addField("CDEMPRESA", 2, "Código", true, true);
    qryEmpresa.addField("NMEMPRESA", 40, "Nome");

    // The company test stands outside the parentheses here and in the municipal query, so even a
    // list of all registrations stays within one company. P_EMPRESA must therefore be set before
    // each opening.
    readOnlyLookup(qryInscrEstad, {
                                      "SELECT CDEMPRESA, CDINSCESTA, NRINSJURIEST, SGESTADO",
                                      "FROM INSCRESTAD",
                                      "WHERE CDEMPRESA   = :P_EMPRESA AND",
                                      "      (CDINSCESTA = :P_INSCESTA OR :P_TINSCESTA = 'T')",
                                      "ORDER BY CDINSCESTA",
                                      " ",
                                  });
    qryInscrEstad.addField("CDEMPRESA", 2, {}, false, true);
    qryInscrEstad.addField("CDINSCESTA", 16, "Código", true, true);
    qryInscrEstad.addField(data::FieldDef{"NRINSJURIEST"}).setVisible(false);
    qryInscrEstad.addField("SGESTADO", 2, "Estado");

    readOnlyLookup(qryInscrMunicip, {
                                        "SELECT CDINSCMUNI",
                                        "FROM INSCRMUNICIP",
                                        "WHERE (CDEMPRESA      = :P_EMPRESA) AND",
                                        "      (CDINSCMUNI = :P_INSCMUNI OR :P_TINSCMUNI = 'T')",
                                        "",
                                    });
    qryInscrMunicip.addField("CDINSCMUNI", 16, "Código", true, true);

    dtsImposto.setDataSet(&qryImposto);
    dtsEmpresa.setDataSet(&qryEmpresa);
    dtsInscrEstad.setDataSet(&qryInscrEstad);
    dtsInscrMuni.setDataSet(&qryInscrMunicip);
    btpImposto.DataSource = &dtsImposto;
    btpEmpresa.DataSource = &dtsEmpresa;
    // The tax check decides which registrations the button lists.
    btpInscricao.DataSource = nullptr;
}

// The value comes from the row qryImposto stands on, so it follows the last tax check or pick and
// not the text in the tax field.
std::string TfrmDimeSC::indicator() const {
    // A closed query holds no tax: its field reads as empty, as a closed dataset's fields do.
    if (!qryImposto.Active()) {
        return {};
    }
    return qryImposto.FieldByName("IDORGARRECADNFE").AsString();
}

db::TADOIBQuery& TfrmDimeSC::registrationQuery() {
    return indicator() == "M" ? qryInscrMunicip : qryInscrEstad;
}

// ---- Checks ----

void TfrmDimeSC::Vd_Imposto(bool required) {
    // A blank tax passes when it is not required. The check below relies on MensErro leaving by an
    // exception: that is what skips the remaining steps and lets focusBackOnFailure act.
    const bool empty = lib::EmptyString(medCdImposto.Text());
    if (empty && !required) {
        return;
    }
    focusBackOnFailure(medCdImposto, [&] {
        if (empty) {
            lib::MensErro(msgPadrao.Msg("Impo_Inf"), true);
        }
        // Adjusting can alter the text, and medCdImpostoChange then clears the tax name and the
        // registration. The name is therefore written only after the lookup has succeeded.
        medCdImposto.setText(lib::Ajusta(medCdImposto.Text(), 2));
        openForCode(qryImposto, "P_IMPOSTO", "P_TIMPOSTO", medCdImposto.Text());
        if (qryImposto.IsEmpty()) {
            lib::MensErro(msgPadrao.Msg("Impo_Cad"), true);
        }
        edtNmImposto.setText(qryImposto.FieldByName("SGIMPOSTONFE").AsString());

        // "E" gives the button the state list and "M" the municipal one, each with its own text
        // for an empty list. "F" or a blank indicator disables the label, the field and the
        // button, and Vd_Inscricao then returns at once.
        const std::string body = indicator();
        const bool blank = lib::EmptyString(body);
        if (!blank && body[0] == 'E') {
            btpInscricao.SetDataSource(&dtsInscrEstad);
            btpInscricao.EmptyError = msgPadrao.Msg("InscEsta");
        } else if (!blank && body[0] == 'M') {
            btpInscricao.SetDataSource(&dtsInscrMuni);
            btpInscricao.EmptyError = msgPadrao.Msg("InscMuni");
        }
        const bool asksRegistration = body != "F" && !blank;
        lblInscricao.setEnabled(asksRegistration);
        edtNrInscricao.setEnabled(asksRegistration);
        btpInscricao.setEnabled(asksRegistration);
    });
}

// Works like the tax check but leaves the registration controls alone, as only the tax decides on
// those.
void TfrmDimeSC::Vd_Empresa(bool required) {
    const bool empty = lib::EmptyString(medCdEmpresa.Text());
    if (empty && !required) {
        return;
    }
    focusBackOnFailure(medCdEmpresa, [&] {
        if (empty) {
            lib::MensErro(msgPadrao.Msg("Empr_Inf"), true);
        }
        // If this alters the text, medCdEmpresaChange clears the name and the registration, and
        // with the registration the parameter values. Callers that check both should check the
        // company first, as grbDadosRelExit does.
        medCdEmpresa.setText(lib::Ajusta(medCdEmpresa.Text(), 2));
        openForCode(qryEmpresa, "P_EMPRESA", "P_TEMPRESA", medCdEmpresa.Text());
        if (qryEmpresa.IsEmpty()) {
            lib::MensErro(msgPadrao.Msg("Empr_Cad"), true);
        }
        edtNmEmpresa.setText(qryEmpresa.FieldByName("NMEMPRESA").AsString());
    });
}

void TfrmDimeSC::Vd_Inscricao(bool required) {
    // A disabled field means the tax asks for no registration, so it passes even when required is
    // true. Vd_Imposto has to run before this check, because it sets both the enabled state and
    // the row indicator() reads.
    if (!edtNrInscricao.Enabled()) {
        return;
    }
    const std::string registration = edtNrInscricao.Text();
    const bool empty = lib::EmptyString(registration);
    if (empty && !required) {
        return;
    }
    focusBackOnFailure(edtNrInscricao, [&] {
        // The messages, the parameter names and the query all derive from the same indicator. For
        // "M" they are InscMuni_Inf, P_INSCMUNI and qryInscrMunicip.
        const RegistrationKind& kind = registrationKind(indicator());
        if (empty) {
            lib::MensErro(msgPadrao.Msg(kind.requiredKey), true);
        }
        db::TADOIBQuery& query = registrationQuery();
        query.Close();
        // Always within the company on the screen.
        query.ParamByName("P_EMPRESA").setAsString(medCdEmpresa.Text());
        // Clears a "T" left by btpInscricaoBeforePesq, which would let any registration of the
        // company pass.
        query.ParamByName(kind.allParam).Clear();
        // The registration is looked up exactly as typed; unlike the tax and company codes it does
        // not go through Ajusta.
        query.ParamByName(kind.codeParam).setAsString(registration);
        btpInscricao.Title = msgPadrao.Msg(query.Name());
        query.Open();
        if (query.IsEmpty()) {
            lib::MensErro(msgPadrao.Msg(kind.unknownKey), true);
        }
    });
}

// ---- Leaving the fields ----

void TfrmDimeSC::medCdImpostoExit(TObject&) {
    Vd_Imposto(false);
}

void TfrmDimeSC::medCdEmpresaExit(TObject&) {
    Vd_Empresa(false);
}

void TfrmDimeSC::edtNrInscricaoExit(TObject&) {
    Vd_Inscricao(false);
}

// ---- Invalidation chain ----

void TfrmDimeSC::medCdImpostoChange(TObject&) {
    // Clearing the registration sets off edtNrInscricaoChange in turn, so the parameter values go
    // too without being named here.
    edtNmImposto.Clear();
    edtNrInscricao.Clear();
}

void TfrmDimeSC::medCdEmpresaChange(TObject&) {
    edtNmEmpresa.Clear();
    edtNrInscricao.Clear();
}

// The values belong to one company and registration; another registration must load its own.
void TfrmDimeSC::edtNrInscricaoChange(TObject&) {
    clearParamValues();
}

// ---- Pick lists ----

void TfrmDimeSC::btpImpostoBeforePesq(TObject&, bool&) {
    // Afterwards the query holds every tax, and the row the user picks becomes the one indicator()
    // reads.
    openForAll(qryImposto, "P_IMPOSTO", "P_TIMPOSTO");
}

// The code first: its change rule clears the name, which is written after it.
void TfrmDimeSC::btpImpostoAfterPesq(TObject&) {
    medCdImposto.setText(qryImposto.FieldByName("CDIMPOSTONFE").AsString());
    // The registration controls are not switched here; that happens when Vd_Imposto next runs, for
    // instance on leaving the field.
    edtNmImposto.setText(qryImposto.FieldByName("SGIMPOSTONFE").AsString());
}

void TfrmDimeSC::btpEmpresaBeforePesq(TObject&, bool&) {
    openForAll(qryEmpresa, "P_EMPRESA", "P_TEMPRESA");
}

// Needs the same order as the tax pick: medCdEmpresaChange clears the name, so the name is written
// last.
void TfrmDimeSC::btpEmpresaAfterPesq(TObject&) {
    medCdEmpresa.setText(qryEmpresa.FieldByName("CDEMPRESA").AsString());
    edtNmEmpresa.setText(qryEmpresa.FieldByName("NMEMPRESA").AsString());
}

// Lists the registrations of the company now on the screen. It sets the same parameters as
// Vd_Inscricao but the other way round, with the code cleared and the "all" parameter at "T".
void TfrmDimeSC::btpInscricaoBeforePesq(TObject&, bool&) {
    const RegistrationKind& kind = registrationKind(indicator());
    db::TADOIBQuery& query = registrationQuery();
    query.Close();
    query.ParamByName("P_EMPRESA").setAsString(medCdEmpresa.Text());
    query.ParamByName(kind.codeParam).Clear();
    query.ParamByName(kind.allParam).setAsString("T");
    // The title is looked up under the query's own name, so the message catalogue is tied to the
    // names of both registration queries.
    btpInscricao.Title = msgPadrao.Msg(query.Name());
    query.Open();
}

void TfrmDimeSC::btpInscricaoAfterPesq(TObject&) {
    const RegistrationKind& kind = registrationKind(indicator());
    // Writing the field runs edtNrInscricaoChange, so a newly picked registration drops the
    // parameter values of the one before.
    edtNrInscricao.setText(registrationQuery().FieldByName(kind.codeField).AsString());
}

} // namespace dimesc
