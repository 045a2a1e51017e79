import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Kelvra

// Signing in, or creating an account. A click outside closes it; so does a successful sign-in. What was
// typed lives as long as the dialog.
Dialog {
    id: root

    readonly property AuthFormModel form: formModel

    objectName: "authDialog"
    title: formModel.title
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    Material.background: Theme.dialogBackground

    // The same dark scrim in both themes, as the other dialogs.
    Overlay.modal: Rectangle {
        color: Qt.rgba(0, 0, 0, 0.54)
    }

    onOpened: emailField.field.forceActiveFocus()

    AuthFormModel {
        id: formModel

        providers: AppProviders
        onCloseRequested: root.close()
    }

    // A layout works out its own implicit width, so the fixed one is set on a frame around it.
    Item {
        implicitWidth: 360
        implicitHeight: content.implicitHeight

        ColumnLayout {
            id: content

            width: parent.width
            spacing: 16

            LabelledField {
                id: fullNameField

                objectName: "authFullNameField"
                Layout.fillWidth: true
                visible: formModel.createMode
                label: "Full Name"
                onTextChanged: formModel.fullName = text
                onAccepted: emailField.field.forceActiveFocus()
            }

            LabelledField {
                id: emailField

                objectName: "authEmailField"
                Layout.fillWidth: true
                label: "Email"
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                onTextChanged: formModel.email = text
                onAccepted: passwordField.field.forceActiveFocus()
            }

            LabelledField {
                id: passwordField

                objectName: "authPasswordField"
                Layout.fillWidth: true
                label: "Password"
                echoMode: TextInput.Password
                passwordCharacter: "•"
                inputMethodHints: Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText
                onTextChanged: formModel.password = text
                onAccepted: formModel.submit()
            }

            Text {
                objectName: "authErrorText"
                Layout.fillWidth: true
                visible: formModel.error !== ""
                text: formModel.error
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: Theme.bodyMedium.family
                font.pixelSize: 13
                color: Theme.error
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            Text {
                objectName: "authModeLink"
                text: formModel.switchText
                font.family: Theme.bodyMedium.family
                font.pixelSize: Theme.bodyMedium.pixelSize
                color: Theme.primary
                font.underline: linkArea.containsMouse
                Accessible.role: Accessible.Link
                Accessible.name: text
                Accessible.onPressAction: formModel.switchMode()

                MouseArea {
                    id: linkArea

                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: formModel.switchMode()
                }
            }
        }
    }

    footer: Item {
        implicitHeight: buttons.implicitHeight + 24
        implicitWidth: buttons.implicitWidth + 48

        Row {
            id: buttons

            anchors.right: parent.right
            anchors.rightMargin: 24
            anchors.top: parent.top
            spacing: 8

            DialogButton {
                objectName: "authCancelButton"
                kind: "text"
                text: "Cancel"
                enabled: !formModel.busy
                onClicked: root.close()
            }

            DialogButton {
                objectName: "authSubmitButton"
                kind: "filled"
                text: formModel.submitText
                busy: formModel.busy
                enabled: !formModel.busy
                onClicked: formModel.submit()
            }
        }
    }
}
