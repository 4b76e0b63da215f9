// Resource ids shared by the resource scripts and the code.
#pragma once

#define IDD_MAINDLG 129
#define IDI_MAINICON 128

// Main window controls (the dialog grows into the full wizard).
#define IDC_CLOSE_BUTTON 1002
#define IDC_MAIN_BUTTON 1008
#define IDC_ACCEPT_EULA 1015
#define IDC_PROGRESS_BAR 1017
#define IDC_STATUS_TEXT 1018
#define IDC_PERCENT_TEXT 1019
#define IDC_SCREEN_TEXT 1022
#define IDC_COMPLETE_BUTTON 1023
#define IDC_SCREEN_TITLE 1067
#define IDC_SECONDARY_TEXT 1068
#define IDC_FILE_ASSOC 1066

// String ids used by the start-up code.
#define IDS_ANOTHER_INSTANCE 152
#define IDS_SHARED_COMPONENT_IN_USE 321
