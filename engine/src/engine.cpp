// The engine library; its modules live under macos/.
