// Identifiers of the dialog templates and their controls, shared by the
// resource script and the code.
#pragma once

#define IDD_PREFERENCES_PAGE 666
#define IDC_MAPPING_LIST 1001
#define IDC_ADD_NEW 1002
#define IDC_EDIT 1003
#define IDC_REMOVE 1004
#define IDC_DRIVER_LIST 1005
#define IDC_USE_64_BIT 1007
#define IDC_REALTIME 1008
#define IDC_DRIVER_STATUS 1009
#define IDC_RELEASE_WHILE_PAUSED 1010
#define IDC_BUFFER_SIZE 1020
#define IDC_DRIVER_SETTINGS 1021
#define IDC_DRIVER_STATE 1022
#define IDC_DRIVERS_SEPARATOR 1290
#define IDC_MAPPINGS_SEPARATOR 1291

#define IDD_MAPPING_EDITOR 101
#define IDC_MAPPING_NAME 1003
#define IDC_DRIVER_BOX 1004
#define IDC_CHANNEL_LIST 1005
#define IDC_CONFIGURE 1006
#define IDC_EDITOR_STATUS 1007

// The separator's style bit: its caption's "&" marks a keyboard shortcut for
// the control after it, as a label's does.
#define SEPARATOR_MNEMONIC 0x0001
