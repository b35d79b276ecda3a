import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Selvano.Views
import "../styles"

// The one main window: menu, top bar with the step strip, person strip, the
// three notice bars, the step host and the status bar, bound to the main view
// model ("vm"). Clicks go to the window's handlers ("win"), keys to its key
// filter; the texts of shortcuts here are display only.
ApplicationWindow {
    id: root
    objectName: "MainWindow"
    title: vm.WindowTitle
    minimumWidth: 1024
    minimumHeight: 640
    color: Sv.SvBg
    font.pixelSize: 14

    palette.window: Sv.SvBg
    palette.windowText: Sv.SvInk
    palette.base: Sv.SvSurface
    palette.text: Sv.SvInk
    palette.button: Sv.SvSurface
    palette.buttonText: Sv.SvInk
    palette.highlight: Sv.SvAccent
    palette.highlightedText: Sv.SvOnAccent
    palette.light: Sv.SvSurface2
    palette.mid: Sv.SvBorder
    palette.dark: Sv.SvInkMuted
    palette.midlight: Sv.SvSurface2

    function run(command) { if (command) command.Execute() }

    // The popups that take the keys while they are shown: the menus of the
    // menu bar, the print step's output menu and printer list. Tooltips are
    // no such popups.
    readonly property var menus: [fileMenu, viewMenu, jobMenu, printerMenu, helpMenu, printView.outputMenu]
    readonly property bool popupOpen: fileMenu.visible || viewMenu.visible || jobMenu.visible || printerMenu.visible
                                      || helpMenu.visible || printView.popupOpen
    function openMenu() {
        for (const m of menus)
            if (m && m.visible) return m
        return null
    }

    function menuTitle(index) {
        const m = menuBar.menuAt(index)
        return m ? m.title : ""
    }
    // Opens the menu bar's menu at index with its first entry current, as
    // a click on its title would.
    function openMenuAt(index) {
        const m = menuBar.menuAt(index)
        if (!menuBar.visible || !m) return false
        if (!m.visible) menuBar.itemAt(index).triggered()
        m.currentIndex = 0
        return m.visible
    }

    component SvMenuItem: MenuItem {
        property string shortcutText: ""
        font.pixelSize: 13
        contentItem: RowLayout {
            spacing: 24
            Text { text: parent.parent.text; font: parent.parent.font; Layout.fillWidth: true
                   color: parent.parent.enabled ? Sv.SvInk : Sv.SvInkMuted }
            Text { text: parent.parent.shortcutText; visible: text.length > 0
                   font.pixelSize: 12; color: Sv.SvInkMuted }
        }
    }

    // A menu of the menu bar, as wide as its widest entry.
    component SvMenu: Menu {
        id: menu
        // Logged, so that a run driven from outside sees which menu shows.
        onOpened: win.OnMenuShown(title, true)
        onClosed: win.OnMenuShown(title, false)
        width: {
            let w = 200
            for (let i = 0; i < count; ++i) {
                const entry = itemAt(i)
                if (entry) w = Math.max(w, Math.ceil(entry.implicitWidth) + leftPadding + rightPadding)
            }
            return w
        }
    }

    menuBar: MenuBar {
        id: menuBar
        objectName: "WinMenu"
        visible: vm.ShowChrome
        implicitHeight: visible ? 28 : 0
        font.pixelSize: 13
        background: Rectangle {
            color: Sv.SvSurface
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Sv.SvBorder }
        }
        delegate: MenuBarItem {
            id: mbi
            padding: 2; leftPadding: 8; rightPadding: 8
            font.pixelSize: 13
            contentItem: Text { text: mbi.text.replace("&", ""); font: mbi.font; color: Sv.SvInk
                                verticalAlignment: Text.AlignVCenter }
            // Lit only while its menu is shown: a title left lit after Esc
            // would promise that Return opens it.
            readonly property bool lit: !!mbi.menu && mbi.menu.visible
            background: Rectangle { color: mbi.lit ? Sv.SvAccentTint : "transparent" }
        }
        SvMenu {
            id: fileMenu
            title: "&Dosya"
            SvMenuItem { objectName: "MenuOpenFolder"; text: "Klasör aç…"; shortcutText: "Ctrl+O"; onTriggered: win.OnOpenFolder() }
            SvMenuItem { text: "Arşiv kökü ve yerel tampon…"; onTriggered: win.OnArchiveSettings() }
            SvMenuItem { text: "Ayarlar…"; shortcutText: "Ctrl+,"; onTriggered: win.OnSettings() }
            MenuSeparator {}
            SvMenuItem { objectName: "MenuExit"; text: "Çıkış"; onTriggered: win.OnExit() }
        }
        SvMenu {
            id: viewMenu
            title: "&Görünüm"
            SvMenuItem { objectName: "MenuThemeLight"; text: "Açık tema"; onTriggered: win.OnThemeLight() }
            SvMenuItem { objectName: "MenuThemeDark"; text: "Koyu tema"; onTriggered: win.OnThemeDark() }
            SvMenuItem { objectName: "MenuThemeSystem"; text: "Sistem teması"; onTriggered: win.OnThemeSystem() }
            MenuSeparator {}
            SvMenuItem { text: "Müşteri görünümü"; shortcutText: "F11"; onTriggered: root.run(vm.ToggleCustomerViewCommand) }
        }
        SvMenu {
            id: jobMenu
            title: "&İş"
            SvMenuItem { objectName: "MenuNewJob"; text: "Yeni iş"; shortcutText: "Ctrl+N"; onTriggered: win.OnNewJob() }
            SvMenuItem { text: "Arşiv / tekrar baskı…"; shortcutText: "Ctrl+F"; onTriggered: win.OnArchive() }
            SvMenuItem { text: "Arşivi onar (dizini klasörlerden yeniden kur)"; onTriggered: win.OnRepair() }
        }
        SvMenu {
            id: printerMenu
            title: "&Yazıcı"
            SvMenuItem { objectName: "MenuPrinter"; text: vm.PrinterText; enabled: false }
        }
        SvMenu {
            id: helpMenu
            title: "Y&ardım"
            SvMenuItem { text: "Güncellemeleri denetle…"; onTriggered: win.OnCheckUpdates() }
            SvMenuItem { text: win.WebSite; onTriggered: win.OnWebsite() }
            MenuSeparator {}
            SvMenuItem { objectName: "MenuAbout"; text: "Selvano Hakkında"; onTriggered: win.OnAbout() }
        }
    }

    // Null-only tests of the notice bars' texts: an empty text still shows.
    TextPresence { id: bannerShown; target: vm; name: "BannerText" }
    TextPresence { id: updateShown; target: vm; name: "UpdateTitle" }
    TextPresence { id: errorShown; target: vm; name: "ErrorText" }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Top bar: the step strip, the hint and the archive button.
        SvBox {
            objectName: "TopBar"
            classes: "bar"
            lineBottom: 1
            visible: vm.ShowChrome
            Layout.fillWidth: true
            Layout.preferredHeight: 48
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 8
                StepStrip { objectName: "StepStrip"; model: vm.Steps; Layout.fillWidth: true; Layout.fillHeight: true }
                SvText { classes: "cap"; text: vm.StripeHint; elide: Text.ElideRight
                         Layout.maximumWidth: Math.max(0, root.width - 760) }
                SvButton {
                    objectName: "ArchiveButton"
                    classes: "sm"
                    text: "Arşiv"
                    keyHint: vm.Mod + "+F"
                    onClicked: win.OnArchive()
                }
            }
        }

        // Person strip of a family job.
        SvBox {
            objectName: "PersonStrip"
            classes: "bar"
            lineBottom: 1
            visible: vm.ShowPersonStrip
            Layout.fillWidth: true
            Layout.preferredHeight: 40
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                spacing: 8
                SvText { text: "Aile işi"; font.weight: Font.DemiBold }
                SvText { classes: "cap"; text: "kişi kişi:" }
                PersonChips { model: vm.Persons }
                SvButton {
                    classes: "sm quiet"
                    text: "Sonraki kişi"
                    keyHint: vm.Mod + "+→"
                    onClicked: root.run(vm.NextPersonCommand)
                }
                Item { Layout.fillWidth: true }
            }
        }

        // Message banner.
        Rectangle {
            objectName: "Banner"
            visible: bannerShown.present
            Layout.fillWidth: true
            implicitHeight: bannerRow.implicitHeight + 16 + 1
            color: Sv.SvAccentTint
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Sv.SvAccent }
            RowLayout {
                id: bannerRow
                anchors { left: parent.left; right: parent.right; top: parent.top
                          leftMargin: 16; rightMargin: 16; topMargin: 8 }
                spacing: 8
                SvText { objectName: "BannerText"; classes: "file"; text: vm.BannerText; wrapMode: Text.Wrap; Layout.fillWidth: true
                         Layout.alignment: Qt.AlignVCenter }
                SvButton { objectName: "ResumeButton"; classes: "sm"; text: "Kaldığı yerden devam"
                           visible: vm.BannerIsResume; onClicked: root.run(vm.ResumeJobCommand) }
                SvButton { objectName: "DiscardButton"; classes: "sm quiet"; text: "Vazgeç (taslağı sil)"
                           visible: vm.BannerIsResume; onClicked: root.run(vm.DiscardResumeCommand) }
                SvButton { objectName: "BannerCloseButton"; classes: "sm quiet"; text: "Kapat"
                           visible: !vm.BannerIsResume; onClicked: root.run(vm.DismissBannerCommand) }
            }
        }

        // Update bar.
        SvBox {
            objectName: "UpdateBar"
            classes: "bar"
            lineBottom: 1
            visible: updateShown.present
            Layout.fillWidth: true
            topPadding: 8
            bottomPadding: 9
            leftPadding: 16
            rightPadding: 16
            RowLayout {
                width: parent.width
                spacing: 8
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignVCenter
                    SvText { objectName: "UpdateTitle"; text: vm.UpdateTitle; font.weight: Font.DemiBold
                             textFormat: Text.PlainText }
                    SvText { objectName: "UpdateNotes"; classes: "cap"; text: vm.UpdateNotes; textFormat: Text.PlainText
                             wrapMode: Text.Wrap; elide: Text.ElideRight; maximumLineCount: 3
                             Layout.maximumHeight: 54; Layout.fillWidth: true
                             visible: !!vm.UpdateNotes && vm.UpdateNotes.length > 0 }
                    SvText { objectName: "UpdateHint"; classes: "cap"; text: vm.UpdateHint; textFormat: Text.PlainText; wrapMode: Text.Wrap
                             color: Sv.SvAccent; Layout.fillWidth: true
                             visible: !!vm.UpdateHint && vm.UpdateHint.length > 0 }
                }
                SvButton { objectName: "UpdateApplyButton"; classes: "sm primary"; text: vm.UpdateAction
                           enabled: !vm.UpdateBusy; onClicked: root.run(vm.ApplyUpdateCommand) }
                SvButton { objectName: "UpdateLaterButton"; classes: "sm quiet"; text: "Sonra"
                           enabled: !vm.UpdateBusy; onClicked: root.run(vm.DismissUpdateCommand) }
            }
        }

        // Error bar.
        Rectangle {
            objectName: "ErrorBar"
            visible: errorShown.present
            Layout.fillWidth: true
            implicitHeight: errorRow.implicitHeight + 16 + 1
            color: Sv.SvRedTint
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: 1; color: Sv.SvRed }
            RowLayout {
                id: errorRow
                anchors { left: parent.left; right: parent.right; top: parent.top
                          leftMargin: 16; rightMargin: 16; topMargin: 8 }
                spacing: 8
                SvText { objectName: "ErrorText"; classes: "file"; text: vm.ErrorText; color: Sv.SvRed; wrapMode: Text.Wrap
                         Layout.fillWidth: true; Layout.alignment: Qt.AlignVCenter }
                SvButton { classes: "sm quiet"; text: "Kapat"; onClicked: root.run(vm.DismissErrorCommand) }
            }
        }

        // Step host: every child is created once and switched by visibility.
        Item {
            objectName: "StepHost"
            Layout.fillWidth: true
            Layout.fillHeight: true
            WaitScreen { objectName: "WaitScreen"; anchors.fill: parent; visible: vm.IsWait }
            GroupsView { objectName: "GroupsView"; anchors.fill: parent; visible: vm.IsGroups }
            CompareView { objectName: "Compare"; anchors.fill: parent; visible: vm.IsCompare }
            PackageView { objectName: "PackageView"; anchors.fill: parent; visible: vm.IsPackage }
            ReviewView { objectName: "ReviewView"; anchors.fill: parent; visible: vm.IsReview }
            PrintView { id: printView; objectName: "PrintView"; anchors.fill: parent; visible: vm.IsPrint }
        }

        // Status bar.
        SvBox {
            objectName: "StatusBar"
            classes: "bar"
            lineTop: 1
            visible: vm.ShowChrome
            Layout.fillWidth: true
            Layout.preferredHeight: 28
            Row {
                anchors.verticalCenter: parent.verticalCenter
                x: 12
                spacing: 16
                SvText { objectName: "ArchiveText"; classes: "cap"; text: vm.ArchiveText; elide: Text.ElideRight
                         width: Math.min(implicitWidth, 460); anchors.verticalCenter: parent.verticalCenter }
                Row {
                    spacing: 6
                    anchors.verticalCenter: parent.verticalCenter
                    Rectangle { objectName: "MoverDot"; width: 8; height: 8; radius: 4; color: vm.MoverBrush
                                anchors.verticalCenter: parent.verticalCenter }
                    SvText { classes: "cap"; text: vm.MoverText; anchors.verticalCenter: parent.verticalCenter }
                }
                SvText { classes: "cap"; text: vm.PrinterText; anchors.verticalCenter: parent.verticalCenter }
                SvText { classes: "cap"; text: vm.ProgressText; anchors.verticalCenter: parent.verticalCenter }
                SvText { classes: "cap"; text: vm.LanText; anchors.verticalCenter: parent.verticalCenter }
            }
        }
    }
}
