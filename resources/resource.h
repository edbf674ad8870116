#pragma once
// Dialog templates and control IDs shared by the resources and the pages.
// The lowest icon ID: the one Explorer shows for the program file.
#define IDI_APPLICATION_ICON 1

#define IDD_WELCOME 103
#define IDD_LOOKUP 104
#define IDD_NEW_BIOS 106
#define IDD_DOWNLOAD 107
#define IDD_UPDATE 108
#define IDD_FINISH 109

#define IDC_UPDATE_PROGRESS 1000
#define IDC_CHOICE_FIRST 1001
#define IDC_CHOICE_SECOND 1002
#define IDC_BANNER 1003
#define IDC_NEW_BIOS_DESC 1004
#define IDC_DOWNLOAD_PROGRESS 1005
#define IDC_RESULT 1006
#define IDC_TOOL_OUTPUT 1007
#define IDC_LOOKUP_PROGRESS 1008
#define IDC_WELCOME_ATTENTION 1009
#define IDC_UPGRADE_TIMING 1010
#define IDC_DOWNLOADING 1011
#define IDC_TITLE 1012
#define IDC_LOOKUPING 1013
#define IDC_UPGRADING 1014
#define IDC_FLASH_ELAPSED 1015
#define IDC_RESULT_ICON 1016
#define IDC_RESULT_DETAIL 1017

// The two radio buttons stand for another choice on each page that has them.
#define IDC_UPDATE_NOW IDC_CHOICE_FIRST
#define IDC_NOT_NOW IDC_CHOICE_SECOND
#define IDC_RESTART_NOW IDC_CHOICE_FIRST
#define IDC_RESTART_LATER IDC_CHOICE_SECOND

// The sheet's Back, Next and Finish buttons.
#define IDC_WIZARD_BACK 12323
#define IDC_WIZARD_NEXT 12324
#define IDC_WIZARD_FINISH 12325
