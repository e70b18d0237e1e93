module github.com/ilius/ayandict/v2

go 1.24.0

toolchain go1.24.6

require (
	github.com/BurntSushi/toml v1.5.0
	github.com/ilius/go-dict-commons v0.4.2
	github.com/ilius/go-dict-sql v0.4.0
	github.com/ilius/go-stardict/v2 v2.3.2
	github.com/ilius/is/v2 v2.3.2
	github.com/ilius/qt v0.0.0-20230422004322-c855bcf0151b
)

require (
	github.com/dustin/go-humanize v1.0.1 // indirect
	github.com/google/uuid v1.6.0 // indirect
	golang.org/x/sys v0.36.0 // indirect
	modernc.org/sqlite v1.39.0 // indirect
)

// replace github.com/ilius/go-stardict/v2 => ../go-stardict
