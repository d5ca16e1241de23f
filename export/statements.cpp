// The accounting statements: the balance-sheet box, the four statement-type codes with their lookups and
// pick lists, and the accounting reference month.

#include <initializer_list>

#include "contracts/rdm_dime_sc.h"
#include "export/Cli_fis06200.h"
#include "platform/library/dialogs.h"
#include "platform/library/utils.h"

namespace dimesc {

namespace tipodemo = contract::tipodemo;

void TfrmDimeSC::chkBalancoPatClick(ui::TObject& /*sender*/) {
    setStatementControlsEnabled(chkBalancoPat.Checked());
}

// The name boxes stay disabled and no value is cleared: the fields keep what they hold for the next time.
void TfrmDimeSC::setStatementControlsEnabled(bool enabled) {
    for (ui::TControl* control : std::initializer_list<ui::TControl*>{
             &lblAtivo, &lblPassivo, &lblDre, &lblDespesas, &lblDtContab, &medAtivo, &medPassivo, &medDre,
             &medDespesas, &depDtContab, &btpAtivo, &btpPassivo, &btpDre, &btpDespesas}) {
        control->setEnabled(enabled);
    }
}

// One dataset serves every statement row and both kinds of load; each load replaces its whole content.
void TfrmDimeSC::loadStatementTypes(const std::string& code, std::string_view all) {
    std::vector<net::Arg> args{net::Arg::val(code), net::Arg::val(std::string(all))};
    const data::Variant reply = netArqDig.AppServer().call(std::string(contract::method::GetTipoDemo), args);
    cdsDemonstrativos.setData(lib::CheckResultServ(reply, true, 0));
    cdsDemonstrativos.First();
}

void TfrmDimeSC::Vd_Ativo(bool required) {
    try {
        if (lib::EmptyString(medAtivo.Text())) {
            if (required) {
                lib::MensErro(msgPadrao.Msg("DEMO_A"), true);
            }
            return;
        }
        medAtivo.setText(lib::Ajusta(medAtivo.Text(), tipodemo::CDTIPODEMOSize));
        loadStatementTypes(medAtivo.Text(), "");
        if (cdsDemonstrativos.IsEmpty()) {
            lib::MensErro(msgPadrao.Msg("DEMO_N"), true);
        }
        edtNmAtivo.setText(cdsDemonstrativos.FieldByName(tipodemo::NMTIPODEMO).AsString());
    } catch (...) {
        // The asset field takes the focus back on every failure, after its message.
        if (medAtivo.canFocus()) {
            medAtivo.SetFocus();
        }
        throw;
    }
}

void TfrmDimeSC::medAtivoExit(ui::TObject& /*sender*/) {
    Vd_Ativo(false);
}

void TfrmDimeSC::lookupStatement(ui::TMaskEdit& code, ui::TEdit& name) {
    if (lib::EmptyString(code.Text())) {
        return;
    }
    code.setText(lib::Ajusta(code.Text(), tipodemo::CDTIPODEMOSize));
    loadStatementTypes(code.Text(), "");
    if (cdsDemonstrativos.IsEmpty()) {
        code.SetFocus();
        lib::MensErro(msgPadrao.Msg("DEMO_N"), true);
    }
    name.setText(cdsDemonstrativos.FieldByName(tipodemo::NMTIPODEMO).AsString());
}

void TfrmDimeSC::medPassivoExit(ui::TObject& /*sender*/) {
    lookupStatement(medPassivo, edtNmPassivo);
}
void TfrmDimeSC::medDreExit(ui::TObject& /*sender*/) {
    lookupStatement(medDre, edtNmDre);
}
void TfrmDimeSC::medDespesasExit(ui::TObject& /*sender*/) {
    lookupStatement(medDespesas, edtNmDespesas);
}

// Every pick list lists all statement types; the Boolean is left as it came.
void TfrmDimeSC::btpAtivoBeforePesq(ui::TObject& /*sender*/, bool& /*proceed*/) {
    loadStatementTypes("", tipodemo::All);
}
void TfrmDimeSC::btpPassivoBeforePesq(ui::TObject& /*sender*/, bool& /*proceed*/) {
    loadStatementTypes("", tipodemo::All);
}
void TfrmDimeSC::btpDreBeforePesq(ui::TObject& /*sender*/, bool& /*proceed*/) {
    loadStatementTypes("", tipodemo::All);
}
void TfrmDimeSC::btpDespesasBeforePesq(ui::TObject& /*sender*/, bool& /*proceed*/) {
    loadStatementTypes("", tipodemo::All);
}

// The code first, then the name, so the name survives the code's change rule. Leaving the field later
// verifies the code with the server.
void TfrmDimeSC::takePickedStatement(ui::TMaskEdit& code, ui::TEdit& name) {
    code.setText(cdsDemonstrativos.FieldByName(tipodemo::CDTIPODEMO).AsString());
    name.setText(cdsDemonstrativos.FieldByName(tipodemo::NMTIPODEMO).AsString());
}

void TfrmDimeSC::btpAtivoAfterPesq(ui::TObject& /*sender*/) {
    takePickedStatement(medAtivo, edtNmAtivo);
}
void TfrmDimeSC::btpPassivoAfterPesq(ui::TObject& /*sender*/) {
    takePickedStatement(medPassivo, edtNmPassivo);
}
void TfrmDimeSC::btpDreAfterPesq(ui::TObject& /*sender*/) {
    takePickedStatement(medDre, edtNmDre);
}
void TfrmDimeSC::btpDespesasAfterPesq(ui::TObject& /*sender*/) {
    takePickedStatement(medDespesas, edtNmDespesas);
}

void TfrmDimeSC::clearNameWhenBlank(ui::TMaskEdit& code, ui::TEdit& name) {
    if (lib::EmptyString(code.Text())) {
        name.Clear();
    }
}

void TfrmDimeSC::medAtivoChange(ui::TObject& /*sender*/) {
    clearNameWhenBlank(medAtivo, edtNmAtivo);
}
void TfrmDimeSC::medPassivoChange(ui::TObject& /*sender*/) {
    clearNameWhenBlank(medPassivo, edtNmPassivo);
}
void TfrmDimeSC::medDreChange(ui::TObject& /*sender*/) {
    clearNameWhenBlank(medDre, edtNmDre);
}
void TfrmDimeSC::medDespesasChange(ui::TObject& /*sender*/) {
    clearNameWhenBlank(medDespesas, edtNmDespesas);
}

void TfrmDimeSC::depDtContabExit(ui::TObject& /*sender*/) {
    depDtContab.CheckValidDate();
}

} // namespace dimesc
