#pragma once
// The headless toolkit: controls, forms, focus and key events, the application object and its
// host services. The controls are the truth; a view (the command-line driver, the tests, the Qt
// front end) only reads them, observes them and sends them user input.
//
// Building a screen:
//
//     class TfrmExample : public TForm {
//     public:
//         explicit TfrmExample(TComponent* owner) : TForm(owner, "frmExample") {
//             setCaption("Exemplo");
//             medCodigo.setEditMask("99;0; ");
//             medCodigo.OnExit = [this](TObject& sender) { medCodigoExit(sender); };
//             OnCreate = [this](TObject& sender) { FormCreate(sender); };
//         }
//         TGroupBox grbDados{this, "grbDados", this};          // owner, name, parent
//         TMaskEdit medCodigo{this, "medCodigo", &grbDados};
//         TSpeedButton sbtOk{this, "sbtOk", this};
//     };
//     auto* form = Application().CreateForm<TfrmExample>(); // constructor, then OnCreate
//     form->Show();
//
// Controls are members of their form, registered with it by name (findControl, controls()).
// Properties are get/set pairs (Enabled()/setEnabled); each change is announced through the form's
// observer (form.setObserver) and the application's (Application().setObserver).
//
// User input goes through platform/ui/gestures.h (gesture::typeChar, pressKey, click, tab, ...);
// each gesture runs in Application().dispatch: Abort() (EAbort) ends it quietly, any other
// exception reaches HostServices::showFailure. Handlers called by handlers propagate as usual.
//
// Dialogs, the wait window, pick lists and modal forms are HostServices (application.h); tests use
// RecordingServices with ApplicationScope (recording_services.h). The date is Application().clock().

#include "platform/ui/application.h"
#include "platform/ui/basics.h"
#include "platform/ui/component.h"
#include "platform/ui/control.h"
#include "platform/ui/edit.h"
#include "platform/ui/form.h"
#include "platform/ui/gestures.h"
#include "platform/ui/std_controls.h"
#include "platform/ui/utf8.h"
