// The magnetic book: picked from the server's list or typed and verified by the server. It is optional.

#include "contracts/rdm_dime_sc.h"
#include "export/Cli_fis06200.h"
#include "platform/library/dialogs.h"
#include "platform/library/utils.h"

namespace dimesc {

namespace livromag = contract::livromag;

// Every click fetches the list anew. The picked code is verified only when the field is left.
void TfrmDimeSC::BtnLivroMagClick(ui::TObject& /*sender*/) {
    if (!cdsLivroMag.Active()) {
        cdsLivroMag.CreateDataSet();
    }
    const data::Variant reply = netArqDig.AppServer().call(std::string(contract::method::GetLivroMag));
    cdsLivroMag.setData(lib::CheckResultServ(reply, true, 0));
    const std::string text = msgPadrao.Msg("Lv_Mag") + "|" + msgPadrao.Msg("Liv_Nao_Cad");
    if (lib::Pesquisar(&dtsLivro, text, false, true)) {
        // The code first: its change rule clears the description, which is written next.
        medCdLivroMag.setText(cdsLivroMag.FieldByName(livromag::CDLIVROMAG).AsString());
        edtNmLivroMag.setText(cdsLivroMag.FieldByName(livromag::NMLIVROMAG).AsString());
    }
}

void TfrmDimeSC::medCdLivroMagExit(ui::TObject& /*sender*/) {
    Vd_LivroMagnetico();
}

// The code is adjusted before it is tested, so a blank field passes without a server call.
void TfrmDimeSC::Vd_LivroMagnetico() {
    medCdLivroMag.setText(lib::Ajusta(medCdLivroMag.Text(), livromag::CDLIVROMAGSize));
    if (lib::EmptyString(medCdLivroMag.Text())) {
        return;
    }
    std::vector<net::Arg> args{net::Arg::val(medCdLivroMag.Text())};
    const data::Variant reply =
        netArqDig.AppServer().call(std::string(contract::method::GetVfLivroMag), args);
    cdsVfLivroMagnetico.setData(lib::CheckResultServ(reply, true, 0));
    if (cdsVfLivroMagnetico.IsEmpty()) {
        medCdLivroMag.SetFocus();
        lib::MensErro(msgPadrao.Msg("Liv_Nao_Cad"), true);
    }
    cdsVfLivroMagnetico.First();
    // The description first: a code the server gives in another form changes the field and so clears
    // the description again.
    edtNmLivroMag.setText(cdsVfLivroMagnetico.FieldByName(livromag::NMLIVROMAG).AsString());
    medCdLivroMag.setText(cdsVfLivroMagnetico.FieldByName(livromag::CDLIVROMAG).AsString());
}

void TfrmDimeSC::medCdLivroMagChange(ui::TObject& /*sender*/) {
    edtNmLivroMag.Clear();
}

} // namespace dimesc
