// Declarations of the system library's built-ins, with the result and argument types that the
// call mechanism converts by. Included by every system-library script case.

// files
extern int sl_exists(string) = builtin(@sl_exists);
extern int sl_isdir(string) = builtin(@sl_isdir);
extern int sl_filemode(string) = builtin(@sl_filemode);
extern int sl_filesize(string) = builtin(@sl_filesize);
extern int sl_filedate(string) = builtin(@sl_filedate);
extern string sl_fhead(string) = builtin(@sl_fhead);
extern string sl_fext(string) = builtin(@sl_fext);
extern string sl_fconcat(string, string, string) = builtin(@sl_fconcat);
extern string sl_fname(string) = builtin(@sl_fname);
extern string sl_fpath(string) = builtin(@sl_fpath);
extern string sl_mktempnam(string, string) = builtin(@sl_mktempnam);
extern string sl_uniq(string) = builtin(@sl_uniq);
extern int sl_chdir(string) = builtin(@sl_chdir);
extern int sl_erase(string) = builtin(@sl_erase);
extern int sl_mkdir(string) = builtin(@sl_mkdir);
extern int sl_rename(string, string) = builtin(@sl_rename);
extern int sl_rmdir(string) = builtin(@sl_rmdir);
extern int sl_copy(string, string) = builtin(@sl_copy);
extern int sl_feof(int) = builtin(@sl_feof);
extern int sl_ftell(int) = builtin(@sl_ftell);
extern int sl_fclose(int) = builtin(@sl_fclose);
extern int sl_fflush(int) = builtin(@sl_fflush);
extern int sl_fopen(int, string, string) = builtin(@sl_fopen);
extern int sl_fcreate(int, string) = builtin(@sl_fcreate);
extern bstring sl_fread(int, int) = builtin(@sl_fread);
extern bstring sl_freadln(int, int) = builtin(@sl_freadln);
extern int sl_fwrite(int, string, int) = builtin(@sl_fwrite);
extern int sl_fwriteln(int, string, int) = builtin(@sl_fwriteln);
extern int sl_fseek(int, int, int) = builtin(@sl_fseek);
extern int sl_writelog(string) = builtin(@sl_writelog);
extern int sl_logfile(string) = builtin(@sl_logfile);
extern int sl_logfile_close(void) = builtin(@sl_logfile_close);

// lists
extern int sl_forinit(string) = builtin(@sl_forinit);
extern string sl_fornext(void) = builtin(@sl_fornext);

// process
extern void sl_sleep(int) = builtin(@sl_sleep);
extern int sl_spawn(int, string, string) = builtin(@sl_spawn);
extern string sl_GetCommandLine(void) = builtin(@sl_GetCommandLine);
extern int sl_opsys2(void) = builtin(@sl_opsys2);
extern string sl_GetEnv(string) = builtin(@sl_GetEnv);
extern string sl_GetSysDir(void) = builtin(@sl_GetSysDir);
extern string sl_GetUserDir(void) = builtin(@sl_GetUserDir);
extern string sl_SetUserDir(string) = builtin(@sl_SetUserDir);
extern string sl_GetPath(string, string) = builtin(@sl_GetPath);

// telephony
extern string sl_GetTapiNames(void) = builtin(@sl_GetTapiNames);
extern string sl_ConfigureDevice(int, string, int) = builtin(@sl_ConfigureDevice);
extern string sl_GetDeviceConfig(string) = builtin(@sl_GetDeviceConfig);
extern string sl_GetCOMPortList(void) = builtin(@sl_GetCOMPortList);
extern string sl_GetCountryList(void) = builtin(@sl_GetCountryList);
extern string sl_GetLocationList(void) = builtin(@sl_GetLocationList);
extern int sl_EditLocation(string, string, int) = builtin(@sl_EditLocation);

// urls
extern string sl_GenerateURL(string, string, string, int, int, int, int) = builtin(@sl_GenerateURL);
extern int sl_LaunchURL(string) = builtin(@sl_LaunchURL);
extern string sl_GetDefaultBrowser(void) = builtin(@sl_GetDefaultBrowser);
extern string sl_GetDefaultBrowserAppName(void) = builtin(@sl_GetDefaultBrowserAppName);
extern int sl_RegisterFile(string) = builtin(@sl_RegisterFile);

// keys
extern string sl_keyname(int) = builtin(@sl_keyname);
extern int sl_keyid(string) = builtin(@sl_keyid);
extern string sl_getkey(int) = builtin(@sl_getkey);
extern int sl_mapkey(int, string) = builtin(@sl_mapkey);
extern int sl_keyload(string, string) = builtin(@sl_keyload);
extern int sl_keysave(string, string) = builtin(@sl_keysave);
extern int sl_setkey_cmd(int, int) = builtin(@sl_setkey_cmd);
extern int sl_setkey_reset(int) = builtin(@sl_setkey_reset);

// settings
extern int sl_IniSetFile(string) = builtin(@sl_IniSetFile);
extern mstring sl_IniGetStr(string, string, string) = builtin(@sl_IniGetStr);
extern int sl_IniSetStr(string, string, string) = builtin(@sl_IniSetStr);
extern int sl_IniDelStr(string, string) = builtin(@sl_IniDelStr);
extern int sl_IniSync(string, int) = builtin(@sl_IniSync);
extern mstring sl_IniEnumSections(string, string) = builtin(@sl_IniEnumSections);
extern int sl_IniEnumSect(string, string, string) = builtin(@sl_IniEnumSect);
extern mstring sl_IniListKeys(string, string) = builtin(@sl_IniListKeys);
extern int sl_IniMerge(string, string, string, string) = builtin(@sl_IniMerge);
extern int sl_IniReplaceKeys(string, string, string) = builtin(@sl_IniReplaceKeys);
extern int sl_IniDeleteSection(string, string) = builtin(@sl_IniDeleteSection);
extern int sl_IniSetFF(string, string, string, int) = builtin(@sl_IniSetFF);
extern int sl_IniGetFF(string, string, string, int) = builtin(@sl_IniGetFF);
extern int sl_MatWrite(string, int, int, string) = builtin(@sl_MatWrite);
extern int sl_MatRead(string, int, int, string, int) = builtin(@sl_MatRead);

// strings
extern string sl_field(string, int, int) = builtin(@sl_field);
extern string sl_right(string, int) = builtin(@sl_right);
extern string sl_left(string, int) = builtin(@sl_left);
extern int sl_pos(string, string, int) = builtin(@sl_pos);
extern string sl_midstr(string, int, int) = builtin(@sl_midstr);
extern int sl_atod(string) = builtin(@sl_atod);
extern string sl_cdate(int) = builtin(@sl_cdate);
extern string sl_ctime(int) = builtin(@sl_ctime);
extern int sl_time(void) = builtin(@sl_time);
extern string sl_chname(int, int) = builtin(@sl_chname);
extern string sl_trim(string) = builtin(@sl_trim);
extern string sl_strconv(string, int) = builtin(@sl_strconv);
extern string sl_strhex(int, int) = builtin(@sl_strhex);
extern int sl_sum(string, int, int) = builtin(@sl_sum);

// errors
extern int sl_get_altretval(void) = builtin(@sl_get_altretval);
extern int sl_set_altretval(int) = builtin(@sl_set_altretval);
extern int sl_IsDebugMode(void) = builtin(@sl_IsDebugMode);
extern int sl_SetErrorMethod(int) = builtin(@sl_SetErrorMethod);
extern string sl_encrypt(string) = builtin(@sl_encrypt);
extern string sl_decrypt(string) = builtin(@sl_decrypt);
extern void sl_DebugEntry0(void) = builtin(@sl_DebugEntry0);
