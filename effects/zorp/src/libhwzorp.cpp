// The plug-in is the core library; this unit only names the module.
